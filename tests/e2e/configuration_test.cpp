// mjf.yml at start-up: the file written on a first run, which file is read, files that cannot be, keys
// the tool does not know, and a wrong value, which stops the tool before any request. Each wrong value and
// its message is in tests/unit/config_values_test.cpp.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "support/texts.h"
#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;
using namespace cli_texts;
namespace fs = std::filesystem;

TEST(ConfigurationTest, FirstRunWritesTheDefaultFileThenStaysQuiet) {
    TempDir dir;
    MjfResult r = mjf(dir, {.args = {"--help"}, .input = std::nullopt, .env = xterm});
    EXPECT_EQ(r.out, generated + help);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.file("mjf.yml"),
              "book:\n  contentlist: '#list dd>a'\n  name: '#info>h1'\nchapter:\n  chaptername: .bookname h1\n"
              "  content: '#content'\n");
    struct stat st;
    ASSERT_EQ(stat(dir.file("mjf.yml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(umask(umask(0))));
    r = mjf(dir, {.args = {"--version"}, .input = std::nullopt, .env = xterm});
    EXPECT_EQ(r.out, version);
}

TEST(ConfigurationTest, FileFoundReadOrRefused) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> files;  // name, content ("/" makes a directory)
        std::string out;
        int status;
    };
    const std::vector<Case> cases = {
        {"yaml beats a broken yml", {{"mjf.yaml", "book:\n  name: h1\n"}, {"mjf.yml", "book: [\n"}}, version, 0},
        {"json read first, as yaml", {{"mjf.json", "{\"book\": ["}, {"mjf.yml", ""}}, "无法读取配置文件\n", 2},
        {"toml is no yaml", {{"mjf.toml", "[book]\nname = \"h1\"\n"}}, "无法读取配置文件\n", 2},
        {"syntax error", {{"mjf.yml", "book:\n  name: [a\n"}}, "无法读取配置文件\n", 2},
        {"top-level list", {{"mjf.yml", "- a\n- b\n"}}, "无法读取配置文件\n", 2},
        {"bare name", {{"mjf", "book: x\n"}}, version, 0},
        {"directory in the way", {{"mjf.yml", "/"}}, "配置文件写入失败!\n", 2},
        {"directory passed over", {{"mjf.json", "/"}, {"mjf.ini", "a: b\n"}}, version, 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& [name, content] : c.files) {
            if (content == "/") fs::create_directory(dir.file(name));
            else writeFile(dir.file(name), content);
        }
        MjfResult r = mjf(dir, {.args = {"--version"}, .input = std::nullopt, .env = xterm});
        EXPECT_EQ(r.out, c.out) << c.label;
        EXPECT_EQ(r.status, c.status) << c.label;
        for (const auto& [name, content] : c.files) {
            if (content == "/") continue;
            EXPECT_EQ(r.file(name), content) << c.label << ": " << name;
        }
    }
}

TEST(ConfigurationTest, RemovedWorkingDirectoryIsLogged) {
    TempDir dir;
    fs::create_directory(dir.file("gone"));
    MjfResult r = mjf(dir, {.args = {"-v"},
                            .input = std::nullopt,
                            .under = {"/bin/sh", "-c", "cd gone && rmdir ../gone && exec \"$0\" \"$@\""}});
    EXPECT_EQ(r.status, 2);
    // ERROR yyyy/mm/dd hh:mm:ss Couldn't discover absolute path, then the system's reason.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^ERROR \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Couldn't discover "
                                                    "absolute path\nERROR \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d .+\n"
                                                    "配置文件写入失败!\n$")))
        << r.out;
}

// Configuration files built or linked to exhaust the memory, and a dangling link where the default
// file would be written: the tool stops at once and nothing appears outside the directory.
TEST(ConfigurationTest, CarelessConfigurations) {
    std::string nested = "a0: &a0 {k: v}\n";  // 90 aliases standing for 10^9 nodes
    for (int level = 1; level <= 9; ++level) {
        nested += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " {";
        for (int k = 0; k < 10; ++k) nested += (k ? ", x" : "x") + std::to_string(k) + ": *a" + std::to_string(level - 1);
        nested += "}\n";
    }
    std::string many = "a: &a x\nb: [";
    for (int k = 0; k < 101; ++k) many += "*a, ";
    many += "]\n";
    std::string big = "book:\n  name: '#info>h1'\n# " + std::string(2 << 20, 'x') + "\n";
    struct Case {
        const char* label;
        std::string text;
        const char* linkTo;  // mjf.yml is a link there instead
        std::string message;
    };
    TempDir elsewhere;
    const std::string missing = elsewhere.file("made-by-mjf.yml");
    const Case cases[] = {
        {"aliases standing for a billion nodes", nested, nullptr, "无法读取配置文件\n"},
        {"more than 100 aliases", many, nullptr, "无法读取配置文件\n"},
        {"a 2 MiB file", big, nullptr, "无法读取配置文件\n"},
        {"a link to /dev/zero", "", "/dev/zero", "无法读取配置文件\n"},
        {"a dangling link", "", missing.c_str(), "配置文件写入失败!\n"},
    };
    for (const Case& c : cases) {
        TempDir work;
        if (c.linkTo) fs::create_symlink(c.linkTo, work.file("mjf.yml"));
        else writeFile(work.file("mjf.yml"), c.text);
        MjfResult r = mjf(work, {.args = {"http://127.0.0.1:9/"}, .input = std::nullopt, .timeoutSeconds = 60});
        EXPECT_EQ(r.status, 2) << c.label;
        EXPECT_EQ(r.out, c.message) << c.label;
        EXPECT_EQ(r.names(), std::set<std::string>{"mjf.yml"}) << c.label;
        if (!kSanitized) {
            EXPECT_LT(r.maxRssKiB, 100 * 1024) << c.label;
        }
    }
    EXPECT_FALSE(fs::exists(missing));
}

// Keys the tool does not know are named on standard error, with the key most likely meant; the run goes on.
TEST(ConfigurationTest, UnknownKeysAreNamed) {
    TempDir site;
    writeSite(site.path, "Keys", numberedPages(2));
    SiteServer server(site.path);
    MjfResult r = mjf({.config = defaultLayout + "  nxt: '#next'\nbook.uniqe: true\nbook.resume: true\n",
                       .args = {server.url("/book/1/index.html")}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.err, "chapter.nxt：未知的配置项，是否应为 chapter.next？\n")) << r.err;
    EXPECT_TRUE(has(r.err, "book.uniqe：未知的配置项，是否应为 book.unique？\n")) << r.err;
    EXPECT_TRUE(has(r.err, "book.resume：未知的配置项，是否应为 resume？\n")) << r.err;
    EXPECT_FALSE(has(r.out, "未知的配置项")) << r.out;
}

// The value judged last at start-up, by the site settings, stops the tool as every earlier one does:
// status 2, its message alone, no request, nothing written but the configuration.
TEST(ConfigurationTest, BadValueStopsBeforeAnyRequest) {
    TempDir site;
    writeSite(site.path, "Never", numberedPages(1));
    SiteServer server(site.path);
    // A value that becomes a header line must not be able to start another one.
    MjfResult r = mjf({.site = &server,
                       .config = "site:\n  useragent: \"UA1\\r\\nX-Injected: yes\"\n",
                       .args = {server.url("/book/1/index.html")}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "配置项 site.useragent 的值无效：不能含控制字符\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.requests.empty()) << r.requestCount() << " requests";
    EXPECT_EQ(r.names(), std::set<std::string>{"mjf.yml"});
}

}  // namespace

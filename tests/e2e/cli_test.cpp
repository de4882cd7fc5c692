// The real binary's command line and configuration start-up: exact streams and exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "version.h"
#include "support/process.h"

namespace {

using namespace testing_support;

// Compared byte for byte with the program's output, so a changed flag, default or column of spaces
// has to be changed here too.
const std::string usage =
    "Usage:\n"
    "  mjf <书籍主页链接> [flags]\n"
    "\n"
    "Flags:\n"
    "      --dry           测试模式\n"
    "  -h, --help          help for mjf\n"
    "  -j, --jump int      跳过几章\n"
    "  -r, --retry int     重试次数 (default 5)\n"
    "  -t, --threads int   协程数量 (default 16)\n"
    "  -v, --version       version for mjf\n";
// Built from usage at start-up. Strings in one source file are initialised in the order of their
// definitions, so usage has to stay above this line.
const std::string help =
    "默认配置：https://www.mojingfang.example，\n\n\t其它支持网站可参考config中的配置文件。\n\n" + usage;
const std::string version = "mjf version " + std::string(mjfVersion) + "\n";
const std::string generated = "配置文件已生成\n";

// Runs the binary in dir, with its path put in front of args as argv[0]. TERM is set with emplace,
// which keeps a value the caller has already given; the colour test relies on that to pass "dumb".
RunResult mjf(const TempDir& dir, std::vector<std::string> args, RunOptions opts = {}) {
    args.insert(args.begin(), MJF_BINARY);
    opts.argv = args;
    opts.cwd = dir.path;
    opts.env.emplace("TERM", "xterm");
    return run(opts);
}

struct TextCase {
    const char* label;
    std::vector<std::string> args;
    std::string out, err;
    int status;
};

// What a command line error prints on standard error. The usage text already ends in a newline, so
// the stream closes with an empty line.
std::string failure(const std::string& msg) { return "Error: " + msg + "\n" + usage + "\n"; }

TEST(CliTest, TextsStreamsAndStatuses) {
    // An error puts the bare message on standard output and the message with the usage text on
    // standard error, with status 1. The cases also fix the precedence: help wins over version in
    // either order, and an unknown flag wins over both, even when it comes after them.
    const std::vector<TextCase> cases = {
        {"no word", {}, "accepts 1 arg(s), received 0\n", failure("accepts 1 arg(s), received 0"), 1},
        {"two urls", {"http://a/", "http://b/"}, "accepts 1 arg(s), received 2\n",
         failure("accepts 1 arg(s), received 2"), 1},
        {"help", {"--help"}, help, "", 0},
        {"help with urls", {"http://a/", "-h", "http://b/", "x"}, help, "", 0},
        {"help and version", {"-v", "-h"}, help, "", 0},
        {"version", {"--version"}, version, "", 0},
        {"version with urls", {"a", "b", "-v"}, version, "", 0},
        {"help then unknown flag", {"-h", "--nope"}, "unknown flag: --nope\n", failure("unknown flag: --nope"), 1},
        {"unknown flag then help", {"--nope", "-h"}, "unknown flag: --nope\n", failure("unknown flag: --nope"), 1},
        {"-help", {"-help"}, "unknown shorthand flag: 'e' in -elp\n", failure("unknown shorthand flag: 'e' in -elp"), 1},
        {"--h", {"--h"}, "unknown flag: --h\n", failure("unknown flag: --h"), 1},
        {"missing shorthand value", {"http://a/", "-t"}, "flag needs an argument: 't' in -t\n",
         failure("flag needs an argument: 't' in -t"), 1},
        {"missing long value", {"http://a/", "--retry"}, "flag needs an argument: --retry\n",
         failure("flag needs an argument: --retry"), 1},
        {"invalid value", {"--threads=abc", "http://a/"},
         "invalid argument \"abc\" for \"-t, --threads\" flag: ParseInt: parsing \"abc\": invalid syntax\n",
         failure("invalid argument \"abc\" for \"-t, --threads\" flag: ParseInt: parsing \"abc\": invalid syntax"), 1},
        {"out of range", {"-j", "99999999999999999999", "http://a/"},
         "invalid argument \"99999999999999999999\" for \"-j, --jump\" flag: ParseInt: parsing "
         "\"99999999999999999999\": value out of range\n",
         failure("invalid argument \"99999999999999999999\" for \"-j, --jump\" flag: ParseInt: parsing "
                 "\"99999999999999999999\": value out of range"),
         1},
        {"dry takes no value", {"--dry", "false", "http://a/"}, "accepts 1 arg(s), received 2\n",
         failure("accepts 1 arg(s), received 2"), 1},
        {"version stops at a bad flag", {"-v", "--bad"}, "unknown flag: --bad\n", failure("unknown flag: --bad"), 1},
    };
    TempDir dir;
    // An empty configuration file is enough to keep start-up from writing the default one, whose
    // notice would otherwise come first in the expected output. All cases can share the directory
    // for that reason.
    writeFile(dir.file("mjf.yml"), "");
    for (const auto& c : cases) {
        RunResult r = mjf(dir, c.args);
        EXPECT_EQ(r.out, c.out) << c.label;
        EXPECT_EQ(r.err, c.err) << c.label;
        EXPECT_EQ(r.status, c.status) << c.label;
    }
}

// Runs a copy of the binary under another file name. Both the version line and the usage text must
// keep the fixed name instead of taking it from argv[0].
TEST(CliTest, RenamedProgramStillSaysMjf) {
    TempDir dir;
    writeFile(dir.file("mjf.yml"), "");
    std::filesystem::copy_file(MJF_BINARY, dir.file("novels"));
    chmod(dir.file("novels").c_str(), 0755);
    RunResult r = run({.argv = {dir.file("novels"), "--version"}, .cwd = dir.path});
    EXPECT_EQ(r.out, version);
    r = run({.argv = {dir.file("novels")}, .cwd = dir.path});
    EXPECT_EQ(r.err, failure("accepts 1 arg(s), received 0"));
}

TEST(CliTest, FirstRunWritesDefaultConfigThenStaysQuiet) {
    TempDir dir;
    // The directory is empty, so even a run that only asks for help first writes mjf.yml and
    // prints the notice ahead of the help text.
    RunResult r = mjf(dir, {"--help"});
    EXPECT_EQ(r.out, generated + help);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(dir.file("mjf.yml")),
              "book:\n  contentlist: '#list dd>a'\n  name: '#info>h1'\nchapter:\n  chaptername: .bookname h1\n"
              "  content: '#content'\n");
    struct stat st;
    ASSERT_EQ(stat(dir.file("mjf.yml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~static_cast<unsigned>(umask(umask(0))));
    // The file from the first run is now found, so the notice must not appear again.
    r = mjf(dir, {"--version"});
    EXPECT_EQ(r.out, version);
}

TEST(CliTest, ColourOnlyOnATerminal) {
    {
        TempDir dir;
        // Each block takes a fresh directory, because the notice, the only coloured text here, is
        // printed just when the file is created. The colour is reset after the line break, so the
        // reset code stands right before the version line.
        RunResult r = mjf(dir, {"-v"}, {.pty = true});
        // The terminal turns "\n" into "\r\n".
        EXPECT_EQ(r.out, "\x1b[33m配置文件已生成\r\n\x1b[0mmjf version " + std::string(mjfVersion) + "\r\n");
    }
    {
        TempDir dir;
        // The output is still a terminal, as the "\r\n" shows, but TERM=dumb turns the colour
        // codes off.
        RunResult r = mjf(dir, {"-v"}, {.env = {{"TERM", "dumb"}}, .pty = true});
        EXPECT_EQ(r.out, "配置文件已生成\r\nmjf version " + std::string(mjfVersion) + "\r\n");
    }
    {
        TempDir dir;
        // TERM is xterm here, yet the output is no terminal, so the text stays plain and keeps its
        // bare "\n".
        RunResult r = mjf(dir, {"-v"});
        EXPECT_EQ(r.out, generated + version);
    }
}

TEST(CliTest, ConfigurationFileOutcomes) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> files;  // name, content ("/" makes a directory)
        std::string out;
        int status;
    };
    // The cases pin down which file is read: mjf.yaml and mjf.json come before mjf.yml, and a name
    // with another extension or none is accepted too. Whatever the extension, the content is
    // parsed as YAML, so TOML fails. A broken file that is chosen ends the run; it does not fall
    // through to the next name. A directory is never read as configuration, but one named mjf.yml
    // blocks the writing of the default file.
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
            if (content == "/") std::filesystem::create_directory(dir.file(name));
            else writeFile(dir.file(name), content);
        }
        RunResult r = mjf(dir, {"--version"});
        EXPECT_EQ(r.out, c.out) << c.label;
        // Configuration failures end with status 2, unlike the 1 of command line errors.
        EXPECT_EQ(r.status, c.status) << c.label;
        // Whether the run succeeded or failed, the files that were there must keep their content.
        // Directories have none to compare.
        for (const auto& [name, content] : c.files) {
            if (content == "/") continue;
            EXPECT_EQ(readFile(dir.file(name)), content) << c.label << ": " << name;
        }
    }
}

TEST(CliTest, RemovedWorkingDirectoryIsLogged) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("gone"));
    // The shell receives the binary as $0, enters the directory, removes it from inside and then
    // becomes the program through exec. That way the program starts in a directory that no longer
    // exists, which cannot be had through cwd, since that must exist when the run begins.
    RunResult r = run({.argv = {"/bin/sh", "-c", "cd gone && rmdir ../gone && exec \"$0\" -v", MJF_BINARY},
                       .cwd = dir.path});
    // Failing to find the working directory ends in the same status and closing message as a
    // default file that cannot be written.
    EXPECT_EQ(r.status, 2);
    // ERROR yyyy/mm/dd hh:mm:ss Couldn't discover absolute path, then the system's reason.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^ERROR \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Couldn't discover "
                                                    "absolute path\nERROR \\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d .+\n"
                                                    "配置文件写入失败!\n$")))
        << r.out;
}

}  // namespace

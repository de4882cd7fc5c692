#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "scrapers/book/epub.h"
#include "support/process.h"

namespace {

using testing_support::TempDir;

scrapers::EpubBook poems() {
    return {
        "唐诗三首",
        "http://127.0.0.1:8080/book/1/",
        {
            {"第一章 静夜思", "\u3000\u3000床前明月光，\n\u3000\u3000疑是地上霜。\n\n\u3000\u3000举头望明月，\n\u3000\u3000低头思故乡。"},
            {"第二章 <春晓> & \"登鹳雀楼\"", "春眠不觉晓，处处闻啼鸟。\n一行 <&> 符号\n\u3000\n夜来风雨声，\x01花落知多少。\xEF\xBF\xBF\xFF"},
            {" \u3000", "白日依山尽，黄河入海流。\r\n欲穷千里目，更上一层楼。\n"},
        },
    };
}

std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

struct Archive {
    zip_t* za = nullptr;
    explicit Archive(const std::string& path) {
        int error = 0;
        za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    }
    ~Archive() {
        if (za != nullptr) zip_discard(za);
    }
    std::string read(const char* name) const {
        zip_stat_t st;
        if (zip_stat(za, name, 0, &st) != 0) return "<missing>";
        zip_file_t* f = zip_fopen(za, name, 0);
        if (f == nullptr) return "<unreadable>";
        std::string out(st.size, '\0');
        const zip_int64_t n = zip_fread(f, out.data(), st.size);
        zip_fclose(f);
        return n == static_cast<zip_int64_t>(st.size) ? out : "<short>";
    }
};

// Debian's epubcheck is a jar put on the path; run through java, it needs no
// binfmt registration of jar files.
std::string epubcheckPath() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path == nullptr ? "/usr/bin" : path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/epubcheck";
        if (::access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    return {};
}

TEST(EpubTest, IdentifierIsTheUrlsNameBasedUuid) {
    EXPECT_EQ(scrapers::epubIdentifier("http://127.0.0.1:8080/book/1/"), "urn:uuid:3a19a92b-9759-5bab-889a-c470f3897476");
    EXPECT_EQ(scrapers::epubIdentifier("http://www.example.com/"), "urn:uuid:fcde3c85-2270-590f-9e7c-ee003d65e0e2");
}

TEST(EpubTest, WrittenBookIsValid) {
    TempDir dir;
    const std::string path = dir.file("唐诗三首.epub");
    std::string err;
    ASSERT_TRUE(scrapers::writeEpub(path, poems(), &err)) << err;
    EXPECT_EQ(entriesOf(dir.path), std::vector<std::string>{"唐诗三首.epub"});

    {
        Archive a(path);
        ASSERT_NE(a.za, nullptr);
        zip_stat_t st;
        ASSERT_EQ(zip_stat_index(a.za, 0, 0, &st), 0);
        EXPECT_STREQ(st.name, "mimetype");
        EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
        EXPECT_EQ(a.read("mimetype"), "application/epub+zip");
        const std::string opf = a.read("OEBPS/content.opf");
        EXPECT_NE(opf.find("<dc:title>唐诗三首</dc:title>"), std::string::npos) << opf;
        EXPECT_NE(opf.find("<dc:language>zh</dc:language>"), std::string::npos) << opf;
        EXPECT_NE(opf.find(">urn:uuid:3a19a92b-9759-5bab-889a-c470f3897476</dc:identifier>"), std::string::npos) << opf;
        const std::string nav = a.read("OEBPS/nav.xhtml");
        EXPECT_NE(nav.find(">第一章 静夜思</a>"), std::string::npos) << nav;
        EXPECT_NE(nav.find(">第二章 &lt;春晓&gt; &amp; &quot;登鹳雀楼&quot;</a>"), std::string::npos) << nav;
        EXPECT_NE(nav.find(">3</a>"), std::string::npos) << nav;
        const std::string second = a.read("OEBPS/c00002.xhtml");
        EXPECT_NE(second.find("<h2>第二章 &lt;春晓&gt; &amp; &quot;登鹳雀楼&quot;</h2>\n"
                              "<p>春眠不觉晓，处处闻啼鸟。</p>\n"
                              "<p>一行 &lt;&amp;&gt; 符号</p>\n"
                              "<p>夜来风雨声，花落知多少。\uFFFD</p>\n</body>"),
                  std::string::npos)
            << second;
    }

    const std::string epubcheck = epubcheckPath();
    ASSERT_FALSE(epubcheck.empty()) << "epubcheck is not installed (scripts/setup installs it)";
    const auto r = testing_support::run({.argv = {"/usr/bin/java", "-jar", epubcheck, path}});
    const std::string output = r.out + r.err;
    EXPECT_EQ(r.status, 0) << output;
    EXPECT_NE(output.find("No errors or warnings detected"), std::string::npos) << output;
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
}

TEST(EpubTest, FailuresLeaveNoFile) {
    TempDir dir;
    std::string err;

    EXPECT_FALSE(scrapers::writeEpub(dir.file("missing/书.epub"), poems(), &err));
    EXPECT_NE(err.find("missing"), std::string::npos) << err;

    // The rename onto a directory fails after the whole file was written.
    std::filesystem::create_directory(dir.file("书.epub"));
    err.clear();
    EXPECT_FALSE(scrapers::writeEpub(dir.file("书.epub"), poems(), &err));
    EXPECT_NE(err.find("书.epub: Is a directory"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("书.epub")));
    EXPECT_EQ(entriesOf(dir.path), std::vector<std::string>{"书.epub"});

    err.clear();
    EXPECT_FALSE(scrapers::writeEpub(dir.file("空.epub"), {"空", "http://127.0.0.1/", {}}, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(entriesOf(dir.path), std::vector<std::string>{"书.epub"});

    // A failed write leaves an older book as it was.
    const std::string old = dir.file("旧.epub");
    ASSERT_TRUE(scrapers::writeEpub(old, poems(), &err)) << err;
    const auto size = std::filesystem::file_size(old);
    EXPECT_FALSE(scrapers::writeEpub(old, {"旧", "", {}}, &err));
    EXPECT_EQ(std::filesystem::file_size(old), size);
}

}  // namespace

/*
 * Writes small books with writeEpub into a temporary directory, opens them again with libzip and
 * compares the documents inside with exact text; one test also hands the book to epubcheck. The
 * poems book is the common base, and tests change the fields they are about. Covers pass through
 * acceptCover before they go into a book, and the helpers for identifier, language and media type
 * are tested on their own. The last test makes writes fail and looks at what is left in the
 * directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "scrapers/book/epub.h"
#include "support/images.h"
#include "support/process.h"

namespace {

using testing_support::TempDir;
using namespace std::string_literals;

// A real picture, 3 by 4 pixels: epubcheck decodes it. The other formats are their headers alone, enough
// for the type and the size.
using testing_support::kGif;
using testing_support::kJpeg;
using testing_support::kPng;
using testing_support::kWebp;
const std::string kWebpLossy =
    "RIFF\x24\x00\x00\x00WEBPVP8 \x0A\x00\x00\x00\x00\x00\x00\x9D\x01\x2A\x20\x03\x58\x02\x00\x00"s;

// Each chapter carries its own hard input. The first has indentation and a blank line between
// stanzas; the second has markup characters, a line of one ideographic space, a control character,
// U+FFFF and a stray byte; the third has a title of nothing but spaces, and CRLF line ends.
// Author, intro, language and cover stay unset. Several tests expect these texts word for word, so
// a change here has to be carried into them.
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

// The book with everything the catalogue can say of it.
scrapers::EpubBook illustrated() {
    scrapers::EpubBook book = poems();
    book.author = "李白 & 王之涣";
    book.intro = "\u3000\u3000唐人绝句，\n\n\u3000\u3000三首。";
    // Written with an underscore; WrittenBookIsValid expects the package to say zh-CN.
    book.lang = "zh_CN";
    book.cover = *scrapers::acceptCover(kPng, nullptr);
    return book;
}

// The text of every <p> of a document, in order.
std::vector<std::string> paragraphs(std::string_view doc) {
    // The opening tag may carry attributes, so the text starts after the next closing bracket, and
    // the search goes on from the end tag. A paragraph that is never closed gives the rest of the
    // document and ends the loop, as a find from npos finds nothing. Entities stay escaped in the
    // result.
    std::vector<std::string> out;
    for (size_t at = doc.find("<p"); at != std::string_view::npos; at = doc.find("<p", at)) {
        const size_t open = doc.find('>', at) + 1;
        const size_t close = doc.find("</p>", open);
        out.emplace_back(doc.substr(open, close - open));
        at = close;
    }
    return out;
}

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::vector<std::string> entriesOf(const std::string& dir) {
    std::vector<std::string> out;
    // Hidden files are listed too, so a temporary file left behind shows up. The order of a
    // directory is unspecified, hence the sort.
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Opens a written book read-only, with libzip's stricter consistency checks. za stays null when
// opening fails, which the destructor allows for; zip_discard closes without writing anything
// back.
struct Archive {
    zip_t* za = nullptr;
    explicit Archive(const std::string& path) {
        int error = 0;
        za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    }
    ~Archive() {
        if (za != nullptr) zip_discard(za);
    }
    // A failure comes back as a marker in place of the text, so that a failed comparison prints
    // the cause. MetadataAndPagesFollowTheFields also compares with the marker for a missing
    // entry, to tell whether the book has a cover page.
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

// Debian's epubcheck is a jar put on the path; run through java, it needs no binfmt registration of
// jar files.
constexpr const char* kEpubcheck = "/usr/bin/epubcheck";

// The same address gives the same identifier each time, so a book written again keeps its
// identity. Any change in how the address is hashed breaks these fixed values.
TEST(EpubTest, IdentifierIsTheUrlsNameBasedUuid) {
    EXPECT_EQ(scrapers::epubIdentifier("http://127.0.0.1:8080/book/1/"), "urn:uuid:3a19a92b-9759-5bab-889a-c470f3897476");
    EXPECT_EQ(scrapers::epubIdentifier("http://www.example.com/"), "urn:uuid:fcde3c85-2270-590f-9e7c-ee003d65e0e2");
}

TEST(EpubTest, WrittenBookIsValid) {
    TempDir dir;
    const std::string path = dir.file("唐诗三首.epub");
    std::string err;
    ASSERT_TRUE(scrapers::writeEpub(path, illustrated(), &err)) << err;
    // Nothing but the book may remain in the directory, whatever the writer used on the way.
    EXPECT_EQ(entriesOf(dir.path), std::vector<std::string>{"唐诗三首.epub"});

    {
        // The inner scope closes the archive before epubcheck reads the file.
        Archive a(path);
        ASSERT_NE(a.za, nullptr);
        zip_stat_t st;
        // EPUB wants mimetype as the first entry and uncompressed, so that a reader can tell the
        // format from fixed positions in the file.
        ASSERT_EQ(zip_stat_index(a.za, 0, 0, &st), 0);
        EXPECT_STREQ(st.name, "mimetype");
        EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
        EXPECT_EQ(a.read("mimetype"), "application/epub+zip");
        const std::string opf = a.read("OEBPS/content.opf");
        EXPECT_NE(opf.find("<dc:title>唐诗三首</dc:title>"), std::string::npos) << opf;
        EXPECT_NE(opf.find("<dc:language>zh-CN</dc:language>"), std::string::npos) << opf;
        EXPECT_NE(opf.find(">urn:uuid:3a19a92b-9759-5bab-889a-c470f3897476</dc:identifier>"), std::string::npos) << opf;
        const std::string nav = a.read("OEBPS/nav.xhtml");
        EXPECT_NE(nav.find(">第一章 静夜思</a>"), std::string::npos) << nav;
        EXPECT_NE(nav.find(">第二章 &lt;春晓&gt; &amp; &quot;登鹳雀楼&quot;</a>"), std::string::npos) << nav;
        // The third chapter's title is blank, so the contents list shows its number instead.
        EXPECT_NE(nav.find(">3</a>"), std::string::npos) << nav;
        const std::string second = a.read("OEBPS/c00002.xhtml");
        // The line of one ideographic space gives no paragraph, and the control character vanishes
        // from the middle of its line. U+FFFF and the byte FF after the last full stop leave a
        // single U+FFFD between them.
        EXPECT_NE(second.find("<h2>第二章 &lt;春晓&gt; &amp; &quot;登鹳雀楼&quot;</h2>\n"
                              "<p>春眠不觉晓，处处闻啼鸟。</p>\n"
                              "<p>一行 &lt;&amp;&gt; 符号</p>\n"
                              "<p>夜来风雨声，花落知多少。\uFFFD</p>\n</body>"),
                  std::string::npos)
            << second;
    }

    // The skip returns from the test here; the checks above have already run and still count.
    if (::access(kEpubcheck, R_OK) != 0) GTEST_SKIP() << "epubcheck is not installed (scripts/setup installs it)";
    const auto r = testing_support::run({.argv = {"/usr/bin/java", "-jar", kEpubcheck, path}});
    const std::string output = r.out + r.err;
    EXPECT_EQ(r.status, 0) << output;
    EXPECT_NE(output.find("No errors or warnings detected"), std::string::npos) << output;
    // Warnings fail the test as well, whatever exit status they give.
    EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
    EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
}

// What the book says of itself, and the pages it has, follow the fields that are set.
TEST(EpubTest, MetadataAndPagesFollowTheFields) {
    struct Case {
        const char* name;
        std::string author, intro, cover;
        bool creator, description, coverPage;
    };
    const Case cases[] = {
        {"nothing", "", "", "", false, false, false},
        {"everything", "李白", "唐人绝句。", kPng, true, true, true},
        {"blank author and intro", " \u3000", "\u3000\n\n", kPng, false, false, true},
        {"author only", "李白", "", "", true, false, false},
        {"intro only", "", "唐人绝句。", "", false, true, false},
        {"a cover that is no image", "李白", "", "<html>", true, false, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        scrapers::EpubBook book = poems();
        book.author = c.author;
        book.intro = c.intro;
        // A missing or refused cover becomes an empty Cover, which must give a book without a
        // cover page.
        book.cover = scrapers::acceptCover(c.cover, nullptr).value_or(scrapers::Cover{});
        const std::string path = dir.file(std::string(c.name) + ".epub");
        std::string err;
        ASSERT_TRUE(scrapers::writeEpub(path, book, &err)) << c.name << ": " << err;
        Archive a(path);
        const std::string opf = a.read("OEBPS/content.opf");
        const std::string title = a.read("OEBPS/title.xhtml");
        EXPECT_EQ(has(opf, "<dc:creator id=\"author\">李白</dc:creator>"), c.creator) << c.name << "\n" << opf;
        EXPECT_EQ(has(title, "<p class=\"author\">李白</p>"), c.creator) << c.name << "\n" << title;
        EXPECT_EQ(has(opf, "<dc:description>唐人绝句。</dc:description>"), c.description) << c.name << "\n" << opf;
        // The flags count as 0 or 1: the case with everything gives 1 + 1 = 2 paragraphs, the one
        // with nothing gives 0. The sum holds because no intro here has more than one line of
        // text.
        EXPECT_EQ(paragraphs(title).size(), size_t(c.creator) + size_t(c.description)) << c.name << "\n" << title;
        EXPECT_TRUE(has(title, "<h1>唐诗三首</h1>")) << c.name << "\n" << title;
        EXPECT_EQ(has(opf, "properties=\"cover-image\""), c.coverPage) << c.name << "\n" << opf;
        EXPECT_EQ(a.read("OEBPS/cover.xhtml") != "<missing>", c.coverPage) << c.name;
        // The reading order is cover, title page, first chapter. Without a cover the list must
        // open with the title page, with no reference to a page that is not there.
        const std::string spine = c.coverPage ? "<spine>\n<itemref idref=\"cover\"/>\n<itemref idref=\"titlepage\"/>\n<itemref idref=\"c1\"/>"
                                              : "<spine>\n<itemref idref=\"titlepage\"/>\n<itemref idref=\"c1\"/>";
        EXPECT_TRUE(has(opf, spine)) << c.name << "\n" << opf;
        std::vector<std::string> documents = {"OEBPS/nav.xhtml", "OEBPS/title.xhtml", "OEBPS/c00001.xhtml",
                                              "OEBPS/c00002.xhtml", "OEBPS/c00003.xhtml"};
        if (c.coverPage) documents.push_back("OEBPS/cover.xhtml");
        for (const std::string& d : documents) {
            const std::string doc = a.read(d.c_str());
            EXPECT_TRUE(has(doc, "<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>")) << c.name << " " << d;
            EXPECT_TRUE(has(doc, " lang=\"zh\" xml:lang=\"zh\"")) << c.name << " " << d;
        }
        EXPECT_TRUE(has(a.read("OEBPS/style.css"), "text-indent: 2em;")) << c.name;
    }
}

// The cover's type and size come from its bytes: the page shows it whole, scaled into the screen.
TEST(EpubTest, CoverOfEachFormat) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* item;  // the manifest's item of the image
        const char* shown;
    };
    const Case cases[] = {
        {"png", kPng, "href=\"cover.png\" media-type=\"image/png\"", "viewBox=\"0 0 3 4\""},
        {"jpeg", kJpeg, "href=\"cover.jpeg\" media-type=\"image/jpeg\"", "viewBox=\"0 0 5 3\""},
        {"gif", kGif, "href=\"cover.gif\" media-type=\"image/gif\"", "viewBox=\"0 0 6 9\""},
        // WebP, which EPUB 3.2 readers need not show, becomes a PNG of the same picture.
        {"webp", kWebp, "href=\"cover.png\" media-type=\"image/png\"", "viewBox=\"0 0 2 3\""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        scrapers::EpubBook book = poems();
        std::string why;
        std::optional<scrapers::Cover> cover = scrapers::acceptCover(c.bytes, &why);
        ASSERT_TRUE(cover) << c.name << ": " << why;
        book.cover = std::move(*cover);
        const std::string path = dir.file(std::string(c.name) + ".epub");
        std::string err;
        ASSERT_TRUE(scrapers::writeEpub(path, book, &err)) << c.name << ": " << err;
        Archive a(path);
        const std::string opf = a.read("OEBPS/content.opf");
        EXPECT_TRUE(has(opf, "<item id=\"cover-image\" " + std::string(c.item) + " properties=\"cover-image\"/>"))
            << c.name << "\n" << opf;
        // Cuts the file name out of the item. The text up to and including the first quote is 6
        // characters; for cover.png the closing quote is at 15, so 15 - 6 = 9 characters are
        // taken.
        const std::string href = std::string(c.item).substr(6, std::string(c.item).find('"', 6) - 6);
        const std::string stored = a.read(("OEBPS/" + href).c_str());
        // Pictures that are not WebP must be stored byte for byte, not encoded again.
        if (c.bytes.starts_with("RIFF")) EXPECT_TRUE(stored.starts_with("\x89PNG\r\n\x1A\n")) << c.name;
        else EXPECT_EQ(stored, c.bytes) << c.name;
        const std::string page = a.read("OEBPS/cover.xhtml");
        EXPECT_TRUE(has(page, c.shown)) << c.name << "\n" << page;
        // A page that holds SVG says so.
        EXPECT_EQ(has(opf, "href=\"cover.xhtml\" media-type=\"application/xhtml+xml\" properties=\"svg\""), has(page, "<svg"))
            << c.name << "\n" << opf;
    }
}

// The stylesheet indents paragraphs; the text book's indentation is taken out of them, and nothing else.
TEST(EpubTest, ParagraphsLoseTheirIndentation) {
    scrapers::EpubBook book = poems();
    // Seven lines give five paragraphs: the line of ideographic spaces and the one left with only
    // a control character drop out. No-break and ordinary spaces count as indentation too, while
    // the ideographic space inside the fourth line stays.
    book.chapters = {{"第一章", "\u3000\u3000床前明月光，\n\u00A0\u00A0\u00A0\u00A0疑是地上霜。\n \u3000 举头望明月，\n低头\u3000思故乡。\n\u3000\u3000\n\u3000\u3000\x01\n"
                                "\u3000\u3000 \"引号\" 开头。"}};
    book.intro = "\u3000\u3000唐人绝句，\n  三首。";
    TempDir dir;
    const std::string path = dir.file("书.epub");
    std::string err;
    ASSERT_TRUE(scrapers::writeEpub(path, book, &err)) << err;
    Archive a(path);
    EXPECT_EQ(paragraphs(a.read("OEBPS/c00001.xhtml")),
              (std::vector<std::string>{"床前明月光，", "疑是地上霜。", "举头望明月，", "低头\u3000思故乡。", "&quot;引号&quot; 开头。"}));
    EXPECT_EQ(paragraphs(a.read("OEBPS/title.xhtml")), (std::vector<std::string>{"唐人绝句，", "三首。"}));
    // The description keeps the line break between the two paragraphs but loses the indentation of
    // both.
    EXPECT_TRUE(has(a.read("OEBPS/content.opf"), "<dc:description>唐人绝句，\n三首。</dc:description>"));
    // The full book: no paragraph of any page starts with an ideographic space.
    ASSERT_TRUE(scrapers::writeEpub(path, illustrated(), &err)) << err;
    // A second archive is needed, since a was opened on the book that this write replaced.
    Archive full(path);
    for (const char* doc : {"OEBPS/title.xhtml", "OEBPS/c00001.xhtml", "OEBPS/c00002.xhtml", "OEBPS/c00003.xhtml"}) {
        for (const std::string& p : paragraphs(full.read(doc))) {
            EXPECT_FALSE(p.empty()) << doc;
            // Looks through the whole paragraph, not just its start. That works because the poems
            // and the intro have no ideographic space in mid-line; adding one to them would fail
            // here.
            EXPECT_FALSE(has(p, "\u3000")) << doc << ": " << p;
        }
    }
    EXPECT_EQ(paragraphs(full.read("OEBPS/c00001.xhtml")),
              (std::vector<std::string>{"床前明月光，", "疑是地上霜。", "举头望明月，", "低头思故乡。"}));
}

TEST(EpubTest, CoverMediaTypeFromTheFirstBytes) {
    // Only the signature is judged, not whether the picture decodes, so GIF87a alone passes. It
    // has to be complete: seven of PNG's eight bytes or two of JPEG's are refused. RIFF counts
    // only with WEBP at offset 8, as other formats such as WAVE share the first four bytes.
    const std::pair<std::string, std::string> cases[] = {
        {kJpeg, "image/jpeg"},
        {"\xFF\xD8\xFF\xDB"s, "image/jpeg"},
        {kPng, "image/png"},
        {"GIF87a"s, "image/gif"},
        {kGif, "image/gif"},
        {kWebpLossy, "image/webp"},
        {"RIFF\x24\x00\x00\x00WEBP"s, "image/webp"},
        {"", ""},
        {"\xFF\xD8"s, ""},
        {kPng.substr(0, 7), ""},
        {"GIF88a"s, ""},
        {"RIFF\x24\x00\x00\x00WAVEfmt "s, ""},
        {"<!DOCTYPE html><html>", ""},
        {"%PDF-1.7\n", ""},
        {"\x00\x00\x00\x0CjP  \r\n\x87\n"s, ""},  // JPEG 2000
    };
    for (const auto& [bytes, type] : cases) EXPECT_EQ(scrapers::coverMediaType(bytes), type) << testing::PrintToString(bytes);
}

TEST(EpubTest, LanguageTagsThatArePlausible) {
    // Spaces around a tag are dropped and an underscore becomes a hyphen. A tag that is still
    // malformed is replaced by zh as a whole, not repaired, so a trailing hyphen costs zh-CN its
    // region. The case with a quote and brackets matters because the tag ends up in XML.
    const std::pair<const char*, const char*> cases[] = {
        {"", "zh"},
        {"zh-CN", "zh-CN"},
        {" en ", "en"},
        {"zh_TW", "zh-TW"},
        {"zh-Hant-HK", "zh-Hant-HK"},
        {"zh-yue-HK", "zh-yue-HK"},
        {"de-CH-1996", "de-CH-1996"},
        {"es-419", "es-419"},
        {"en-US-u-ca-gregory-x-private", "en-US-u-ca-gregory-x-private"},
        {"chinese", "zh"},
        {"zh-CN-", "zh"},
        {"zh CN", "zh"},
        {"zh--CN", "zh"},
        {"x-klingon", "zh"},
        {"zh-\"><script>", "zh"},
        {"简体中文", "zh"},
    };
    for (const auto& [tag, expected] : cases) EXPECT_EQ(scrapers::epubLanguage(tag), expected) << tag;
}

TEST(EpubTest, FailuresLeaveNoFile) {
    TempDir dir;
    std::string err;

    EXPECT_FALSE(scrapers::writeEpub(dir.file("missing/书.epub"), poems(), &err));
    EXPECT_NE(err.find("missing"), std::string::npos) << err;

    // The rename onto a directory fails after the whole file was written.
    std::filesystem::create_directory(dir.file("书.epub"));
    // Cleared so that the next check cannot pass on the message of the call before.
    err.clear();
    EXPECT_FALSE(scrapers::writeEpub(dir.file("书.epub"), poems(), &err));
    EXPECT_NE(err.find("书.epub: Is a directory"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("书.epub")));
    // Only the directory itself is left, so the finished file that could not be renamed is gone
    // too.
    EXPECT_EQ(entriesOf(dir.path), std::vector<std::string>{"书.epub"});

    err.clear();
    // A book without chapters is refused, with a message and no file.
    EXPECT_FALSE(scrapers::writeEpub(dir.file("空.epub"), {"空", "http://127.0.0.1/", {}}, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(entriesOf(dir.path), std::vector<std::string>{"书.epub"});

    // A failed write leaves an older book as it was.
    const std::string old = dir.file("旧.epub");
    ASSERT_TRUE(scrapers::writeEpub(old, poems(), &err)) << err;
    // The next write goes to the same path with no chapters. Had it emptied the file before it
    // failed, the size would differ.
    const auto size = std::filesystem::file_size(old);
    EXPECT_FALSE(scrapers::writeEpub(old, {"旧", "", {}}, &err));
    EXPECT_EQ(std::filesystem::file_size(old), size);
}

}  // namespace

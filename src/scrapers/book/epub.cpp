/*
 * Turns a book's chapters, introduction and cover into an EPUB 3 file. writeEpubBook reads the
 * chunks, splits each into title and body and passes the book to writeEpub, which settles the
 * identifier and title. entries then lays out every file of the archive as a string, zipEntries
 * packs them in memory, and writeFile puts the finished bytes on disk. The book title, chapter
 * titles and language reach the document builders ready for markup, while the fields of EpubBook
 * are raw and are escaped where they are used. Failures come back as false, with the reason in
 * `err` when the caller gave one.
 */
#include "scrapers/book/epub.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>

#include "scrapers/book/book.h"
#include "scrapers/page/patterns.h"
#include "utils/io.h"
#include "utils/pending_file.h"
#include "utils/utf8.h"

namespace scrapers {

namespace {

struct Entry {
    std::string name;
    // libzip reads this in place when the archive is closed, without a copy, so the entries have
    // to live and stay unchanged until then.
    std::string data;
};

// Escapes text for element content and attribute values, and leaves out
// what XML 1.0 does not allow in a document.
void appendXml(std::string& out, std::string_view s) {
    std::string repaired;
    s = utils::repairUTF8(s, repaired);
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        switch (c) {
            case '&': out += "&amp;"; continue;
            case '<': out += "&lt;"; continue;
            case '>': out += "&gt;"; continue;
            case '"': out += "&quot;"; continue;
            case '\t':
            case '\n':
            case '\r': out += c; continue;
            default: break;
        }
        // Other control characters are dropped: "a", 0x01, "b" becomes "ab". The cast matters
        // where char is signed, since bytes of 0x80 and up would count as negative and be lost.
        if (static_cast<unsigned char>(c) < 0x20) continue;
        // U+FFFE and U+FFFF
        if (c == '\xEF' && s.substr(i + 1, 1) == "\xBF" && (s.substr(i + 2, 1) == "\xBE" || s.substr(i + 2, 1) == "\xBF")) {
            // Skips the second and third byte's worth together with the loop's own ++i.
            i += 2;
            continue;
        }
        out += c;
    }
}

std::string xml(std::string_view s) {
    std::string out;
    appendXml(out, s);
    return out;
}

bool blank(std::string_view s) { return trimBlank(s).empty(); }

// Leading U+3000, spaces and no-break spaces (what "&nbsp;" indentation becomes): the text book's
// paragraph indentation, which the stylesheet gives instead.
std::string_view unindented(std::string_view line) {
    // One character goes per pass, so mixed indentation is taken whole: U+3000, a space, U+3000
    // and "x" leave "x". The lengths removed are the UTF-8 ones, three bytes for U+3000 and two
    // for U+00A0.
    for (;;) {
        if (line.starts_with(' ')) {
            line.remove_prefix(1);
        } else if (line.starts_with("\u3000")) {
            line.remove_prefix(3);
        } else if (line.starts_with("\u00A0")) {
            line.remove_prefix(2);
        } else {
            return line;
        }
    }
}

// Each line that is not blank, unindented and escaped, between `open` and `close`.
void appendLines(std::string& out, std::string_view text, std::string_view open, std::string_view close) {
    // "a\n\nb" gives "a", an empty line that is dropped, and "b". The last line has no newline, so
    // `nl` becomes the size, 4, and `from` becomes 5, which ends the loop.
    for (size_t from = 0; from <= text.size();) {
        size_t nl = text.find('\n', from);
        if (nl == std::string_view::npos) nl = text.size();
        // Blank once what XML cannot hold is gone: no line.
        const std::string line = xml(text.substr(from, nl - from));
        if (!blank(line)) {
            out += open;
            out += unindented(line);
            out += close;
        }
        from = nl + 1;
    }
}

void appendParagraphs(std::string& out, std::string_view text) { appendLines(out, text, "<p>", "</p>\n"); }

// Position 0 is c00001.xhtml; past 99999 the number simply grows wider. The contents, the manifest
// and the archive all take the name from here, so their links agree.
std::string chapterFile(size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "c%05zu.xhtml", i + 1);
    return name;
}

// Escaped; blank even after what XML cannot hold is gone, the fallback.
std::string titleText(std::string_view title, std::string_view fallback) {
    const std::string escaped = xml(title);
    const std::string_view trimmed = trimBlank(escaped);
    // The fallback is returned as given, not escaped, so a caller has to pass text that is already
    // fit for markup.
    return std::string(trimmed.empty() ? fallback : trimmed);
}

// UTC in whole seconds with a final "Z", the form EPUB asks of dcterms:modified.
std::string nowUTC() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return out;
}

// Paragraphs are set apart by their indentation alone, as in a printed Chinese book; the body keeps a
// small margin of its own for readers that give none. The cover page is as tall as the screen, so
// that the picture, kept whole, fills as much of it as its shape allows.
constexpr std::string_view kStylesheet =
    "body {\n"
    "  margin: 0 5%;\n"
    "  line-height: 1.8;\n"
    "  text-align: justify;\n"
    "}\n"
    "p {\n"
    "  margin: 0;\n"
    "  text-indent: 2em;\n"
    "}\n"
    "h1, h2 {\n"
    "  line-height: 1.4;\n"
    "  text-align: center;\n"
    "  font-weight: bold;\n"
    "}\n"
    "h1 {\n"
    "  font-size: 1.6em;\n"
    "  margin: 3em 0 1em;\n"
    "}\n"
    "h2 {\n"
    "  font-size: 1.3em;\n"
    "  margin: 1.5em 0 1.2em;\n"
    "}\n"
    "p.author {\n"
    "  text-indent: 0;\n"
    "  text-align: center;\n"
    "  margin: 0 0 3em;\n"
    "}\n"
    "nav ol {\n"
    "  list-style-type: none;\n"
    "  padding: 0;\n"
    "}\n"
    "nav li {\n"
    "  margin: 0.4em 0;\n"
    "}\n"
    "a {\n"
    "  text-decoration: none;\n"
    "}\n"
    "html.cover, body.cover {\n"
    "  height: 100%;\n"
    "  margin: 0;\n"
    "  padding: 0;\n"
    "}\n"
    "body.cover svg {\n"
    "  display: block;\n"
    "}\n"
    "body.cover div {\n"
    "  height: 100%;\n"
    "  text-align: center;\n"
    "}\n"
    "body.cover img {\n"
    "  max-width: 100%;\n"
    "  max-height: 100%;\n"
    "}\n";

// These names are relative to OEBPS/, where the package document lies too; entries adds the folder
// for the archive.
constexpr std::string_view kCoverPage = "cover.xhtml";
constexpr std::string_view kTitlePage = "title.xhtml";

// `title` goes in as it is and must be escaped already. The html element is left open: the caller
// adds the body and closes it.
std::string xhtmlStart(const std::string& lang, std::string_view title, std::string_view htmlClass = {}) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE html>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" lang=\"" +
        lang + "\" xml:lang=\"" + lang + "\"";
    if (!htmlClass.empty()) out += " class=\"" + std::string(htmlClass) + "\"";
    out += ">\n<head>\n<title>";
    out += title;
    out += "</title>\n<link rel=\"stylesheet\" type=\"text/css\" href=\"style.css\"/>\n</head>\n";
    return out;
}

// `title` is escaped, `body` is raw. Escaping the title again would turn "A &amp; B" into "A
// &amp;amp; B" on the page.
std::string chapterDocument(const std::string& lang, const std::string& title, std::string_view body) {
    std::string out = xhtmlStart(lang, title);
    out += "<body>\n<h2>";
    out += title;
    out += "</h2>\n";
    appendParagraphs(out, body);
    out += "</body>\n</html>\n";
    return out;
}

std::string titleDocument(const std::string& lang, const std::string& bookTitle, const EpubBook& book) {
    std::string out = xhtmlStart(lang, bookTitle);
    out += "<body>\n<section epub:type=\"titlepage\">\n<h1>" + bookTitle + "</h1>\n";
    // An author that is blank once escaped gives no line at all rather than an empty paragraph.
    const std::string author = titleText(book.author, "");
    if (!author.empty()) out += "<p class=\"author\">" + author + "</p>\n";
    appendParagraphs(out, book.intro);
    out += "</section>\n</body>\n</html>\n";
    return out;
}

// An SVG picture scaled into the page keeps the cover's shape in every reader that shows SVG; where
// the size cannot be read, the image alone, bounded by the page.
std::string coverDocument(const std::string& lang, const std::string& bookTitle, const std::string& image,
                          const Cover& cover) {
    std::string out = xhtmlStart(lang, bookTitle, "cover");
    out += "<body class=\"cover\" epub:type=\"cover\">\n";
    // A 600×800 cover gets the viewBox "0 0 600 800" and is scaled from there. packageDocument
    // makes the same test to declare the page as holding SVG; the two have to change together.
    if (cover.width > 0 && cover.height > 0) {
        const std::string w = std::to_string(cover.width), h = std::to_string(cover.height);
        out += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" version=\"1.1\" "
               "width=\"100%\" height=\"100%\" viewBox=\"0 0 " + w + " " + h +
               "\" preserveAspectRatio=\"xMidYMid meet\">\n<title>" + bookTitle + "</title>\n<image width=\"" + w +
               "\" height=\"" + h + "\" xlink:href=\"" + image + "\"/>\n</svg>\n";
    } else {
        out += "<div><img src=\"" + image + "\" alt=\"" + bookTitle + "\"/></div>\n";
    }
    out += "</body>\n</html>\n";
    return out;
}

// `titles` is indexed by chapter position, the same index chapterFile takes, and its text is
// already escaped.
std::string navDocument(const std::string& lang, const std::string& bookTitle, const std::vector<std::string>& titles,
                        bool cover) {
    std::string out = xhtmlStart(lang, bookTitle);
    out += "<body>\n<nav epub:type=\"toc\" id=\"toc\">\n<h1>";
    out += bookTitle;
    out += "</h1>\n<ol>\n";
    for (size_t i = 0; i < titles.size(); ++i) {
        out += "<li><a href=\"" + chapterFile(i) + "\">" + titles[i] + "</a></li>\n";
    }
    out += "</ol>\n</nav>\n";
    // Where a reader finds the cover, the title page and the start of the text.
    out += "<nav epub:type=\"landmarks\" id=\"landmarks\" hidden=\"hidden\">\n<ol>\n";
    // Linked only when entries also puts the cover page into the archive.
    if (cover) out += "<li><a epub:type=\"cover\" href=\"" + std::string(kCoverPage) + "\">" + bookTitle + "</a></li>\n";
    out += "<li><a epub:type=\"titlepage\" href=\"" + std::string(kTitlePage) + "\">" + bookTitle + "</a></li>\n";
    // Reads the first title without a test: this needs at least one chapter, which writeEpub makes
    // sure of before anything is built.
    out += "<li><a epub:type=\"bodymatter\" href=\"" + chapterFile(0) + "\">" + titles[0] + "</a></li>\n";
    out += "</ol>\n</nav>\n</body>\n</html>\n";
    return out;
}

// The cover's name in the archive: empty when there is none.
std::string coverHref(const Cover& cover) {
    if (cover.bytes.empty()) return {};
    // "image/jpeg" gives "cover.jpeg", "image/png" gives "cover.png". The bytes alone decide
    // whether there is a cover, and callers test for an empty name.
    return "cover." + cover.mediaType.substr(cover.mediaType.find('/') + 1);
}

std::string packageDocument(const std::string& lang, const std::string& bookTitle, const std::string& id,
                            const EpubBook& book) {
    const Cover& cover = book.cover;
    const std::string href = coverHref(cover);
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"book-id\" xml:lang=\"" +
        lang + "\">\n"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        "<dc:identifier id=\"book-id\">" + id + "</dc:identifier>\n"
        "<dc:title>" + bookTitle + "</dc:title>\n"
        "<dc:language>" + lang + "</dc:language>\n";
    if (const std::string author = titleText(book.author, ""); !author.empty()) {
        out += "<dc:creator id=\"author\">" + author + "</dc:creator>\n"
               "<meta refines=\"#author\" property=\"role\" scheme=\"marc:relators\">aut</meta>\n";
    }
    {
        // The introduction as plain lines: "a" and "b" are gathered as "a\nb\n", and the last
        // newline is cut. When no line is left, the element is omitted.
        std::string lines;
        appendLines(lines, book.intro, "", "\n");
        if (!lines.empty()) out += "<dc:description>" + lines.substr(0, lines.size() - 1) + "</dc:description>\n";
    }
    if (!blank(book.source)) out += "<dc:source>" + xml(book.source) + "</dc:source>\n";
    // The older way of naming the cover, which many readers still look for.
    if (!href.empty()) out += "<meta name=\"cover\" content=\"cover-image\"/>\n";
    // The time of writing, so the same book written twice differs here although its identifier
    // stays the same.
    out += "<meta property=\"dcterms:modified\">" + nowUTC() + "</meta>\n</metadata>\n<manifest>\n"
           "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n"
           "<item id=\"style\" href=\"style.css\" media-type=\"text/css\"/>\n";
    if (!href.empty()) {
        // The id is the one the older cover meta element above points to by its content; renaming
        // one without the other breaks that link.
        out += "<item id=\"cover-image\" href=\"" + href + "\" media-type=\"" + cover.mediaType +
               "\" properties=\"cover-image\"/>\n"
               "<item id=\"cover\" href=\"" + std::string(kCoverPage) + "\" media-type=\"application/xhtml+xml\"" +
               (cover.width > 0 && cover.height > 0 ? " properties=\"svg\"" : "") + "/>\n";
    }
    out += "<item id=\"titlepage\" href=\"" + std::string(kTitlePage) + "\" media-type=\"application/xhtml+xml\"/>\n";
    const size_t count = book.chapters.size();
    for (size_t i = 0; i < count; ++i) {
        // The id has no padding, "c1" for c00001.xhtml. The spine below refers to chapters by this
        // id, not by file name.
        out += "<item id=\"c" + std::to_string(i + 1) + "\" href=\"" + chapterFile(i) +
               "\" media-type=\"application/xhtml+xml\"/>\n";
    }
    out += "</manifest>\n<spine>\n";
    // The spine is the reading order: cover if any, title page, then the chapters as they stand in
    // the book. The contents page is in the manifest but not here.
    if (!href.empty()) out += "<itemref idref=\"cover\"/>\n";
    out += "<itemref idref=\"titlepage\"/>\n";
    for (size_t i = 0; i < count; ++i) out += "<itemref idref=\"c" + std::to_string(i + 1) + "\"/>\n";
    out += "</spine>\n</package>\n";
    return out;
}

std::vector<Entry> entries(const EpubBook& book, const std::string& bookTitle, const std::string& id) {
    const std::string lang = epubLanguage(book.lang);
    const std::string cover = coverHref(book.cover);
    std::vector<Entry> out;
    // At most eight files come besides the chapters, so the vector does not grow while it is
    // filled.
    out.reserve(book.chapters.size() + 9);
    // First and stored, so that the file's type can be read at a fixed offset.
    out.push_back({"mimetype", "application/epub+zip"});
    out.push_back({"META-INF/container.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                   "<rootfiles>\n"
                   "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
                   "</rootfiles>\n"
                   "</container>\n"});
    out.push_back({"OEBPS/content.opf", packageDocument(lang, bookTitle, id, book)});
    out.push_back({"OEBPS/style.css", std::string(kStylesheet)});
    if (!cover.empty()) {
        out.push_back({"OEBPS/" + cover, book.cover.bytes});
        out.push_back({"OEBPS/" + std::string(kCoverPage), coverDocument(lang, bookTitle, cover, book.cover)});
    }
    out.push_back({"OEBPS/" + std::string(kTitlePage), titleDocument(lang, bookTitle, book)});
    std::vector<std::string> titles;
    titles.reserve(book.chapters.size());
    // Made once for both the contents and the chapter pages, so that they show the same text. A
    // chapter with a blank title is called by its place in this book, counted from 1.
    for (size_t i = 0; i < book.chapters.size(); ++i) titles.push_back(titleText(book.chapters[i].title, std::to_string(i + 1)));
    out.push_back({"OEBPS/nav.xhtml", navDocument(lang, bookTitle, titles, !cover.empty())});
    for (size_t i = 0; i < book.chapters.size(); ++i) {
        out.push_back({"OEBPS/" + chapterFile(i), chapterDocument(lang, titles[i], book.chapters[i].body)});
    }
    return out;
}

// Returns false so that a caller can report and leave in one statement; a null `err` drops the
// reason.
bool fail(std::string* err, std::string why) {
    if (err != nullptr) *err = std::move(why);
    return false;
}

// The archive is built in memory, so that only complete bytes reach the
// disk, through a file of our own.
bool zipEntries(const std::vector<Entry>& files, std::string& archive, std::string* err) {
    zip_error_t ze;
    zip_error_init(&ze);
    // An empty buffer that libzip grows as it writes; the archive ends up in it.
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &ze);
    zip_t* za = memory == nullptr ? nullptr : zip_open_from_source(memory, ZIP_TRUNCATE, &ze);
    if (za == nullptr) {
        std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        // A failed open leaves the source with us, so it has to be freed here.
        if (memory != nullptr) zip_source_free(memory);
        return fail(err, "cannot start the archive: " + why);
    }
    zip_error_fini(&ze);
    // Kept past zip_close, which would otherwise free it with the archive.
    zip_source_keep(memory);
    // Two references are let go: zip_discard drops the archive with its own, zip_source_free the
    // one kept above. `why` is passed as a finished string, since the message is read from `za`
    // and that is gone after the first call.
    const auto abandon = [&](std::string why) {
        zip_discard(za);
        zip_source_free(memory);
        return fail(err, std::move(why));
    };
    for (size_t i = 0; i < files.size(); ++i) {
        const Entry& f = files[i];
        // The 0 tells libzip not to free the data, which belongs to `files`.
        zip_source_t* s = zip_source_buffer(za, f.data.data(), f.data.size(), 0);
        const zip_int64_t index = s == nullptr ? -1 : zip_file_add(za, f.name.c_str(), s, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive owns the source only once it has been added; until then it is ours to
            // free.
            if (s != nullptr) zip_source_free(s);
            return abandon("cannot add " + f.name + ": " + zip_strerror(za));
        }
        // Entry 0 is stored and the rest are compressed, which relies on entries placing
        // "mimetype" first.
        if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), i == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0) {
            return abandon("cannot set the compression of " + f.name + ": " + zip_strerror(za));
        }
    }
    // The data is read and compressed here, so errors of earlier entries can show up this late. On
    // failure `za` still exists and is discarded; on success it is gone and just the kept buffer
    // remains.
    if (zip_close(za) != 0) return abandon(std::string("cannot build the archive: ") + zip_strerror(za));
    zip_stat_t st;
    zip_stat_init(&st);
    bool ok = zip_source_open(memory) == 0;
    if (ok && zip_source_stat(memory, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0) {
        archive.resize(st.size);
        // A short read counts as a failure, as does the -1 of an error.
        ok = zip_source_read(memory, archive.data(), st.size) == static_cast<zip_int64_t>(st.size);
    } else {
        ok = false;
    }
    // The reason is taken before the source that holds it is closed and freed.
    std::string why = ok ? "" : std::string("cannot read the archive back: ") + zip_error_strerror(zip_source_error(memory));
    zip_source_close(memory);
    zip_source_free(memory);
    return ok || fail(err, why);
}

bool writeFile(const std::string& path, std::string_view data, std::string* err) {
    utils::PendingFile file(path);
    std::string why;
    // Each step runs only if the one before it succeeded, so commit is not reached with part of
    // the data, and `why` is that of the step that failed.
    if (file.open(&why) && file.write(data, &why) && file.commit(&why)) return true;
    return fail(err, why);
}

}  // namespace

namespace {

// The tag as it is written in the book: trimmed, "_" read as "-" as some sites write "zh_CN".
std::string normalTag(std::string_view tag) {
    // " zh_CN " becomes "zh-CN"; the case of the letters is kept.
    std::string out(utils::trimSpace(tag));
    std::replace(out.begin(), out.end(), '_', '-');
    return out;
}

}  // namespace

bool plausibleLanguage(std::string_view tag) {
    // A language of two or three letters (and up to three extended ones), then script, region, variants,
    // extensions and private use; tags of longer languages and the irregular old ones are not met on
    // web pages.
    static const RE2 wellFormed(
        "[a-z]{2,3}(?:-[a-z]{3}){0,3}(?:-[a-z]{4})?(?:-(?:[a-z]{2}|[0-9]{3}))?"
        "(?:-(?:[a-z0-9]{5,8}|[0-9][a-z0-9]{3}))*(?:-[0-9a-wy-z](?:-[a-z0-9]{2,8})+)*(?:-x(?:-[a-z0-9]{1,8})+)?");
    // Lower case is for the match alone. "zh_CN" is tried as "zh-cn" and passes; "chinese" fails,
    // as the language part takes two or three letters, and so does an empty tag.
    return RE2::FullMatch(utils::lowerASCII(normalTag(tag)), wellFormed);
}

// A tag that passes holds nothing but letters, digits and hyphens, so it goes into attributes
// without escaping. Anything else, "chinese" for one, becomes "zh".
std::string epubLanguage(std::string_view tag) { return plausibleLanguage(tag) ? normalTag(tag) : "zh"; }

std::string epubIdentifier(std::string_view source) {
    // The URL namespace of RFC 4122, 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
    static constexpr unsigned char kUrlNamespace[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                        0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
    // A name-based UUID hashes the namespace followed by the name, so one source gives the same
    // identifier on every run. The length is given because the namespace contains a zero byte, at
    // which a plain C string would end.
    std::string input(reinterpret_cast<const char*>(kUrlNamespace), sizeof kUrlNamespace);
    input += source;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-1 gives 20 bytes, of which the first 16 are used. An empty result tells writeEpub that
    // hashing failed.
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr) != 1 || length < 16) return {};
    // The high four bits are replaced and the low ones kept: 0xAB becomes 0x5B. The next line
    // replaces the top two bits, so 0xFF becomes 0xBF.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);  // version 5
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "urn:uuid:";
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

bool writeEpub(const std::string& path, const EpubBook& book, std::string* err) {
    if (book.chapters.empty()) return fail(err, "the book has no chapter");
    const std::string id = epubIdentifier(book.source);
    if (id.empty()) return fail(err, "cannot compute the book's identifier");
    // The book's title, else the file name without its extension, else "book". The inner call has
    // already escaped the file name, as a fallback has to be.
    const std::string title = titleText(book.title, titleText(std::filesystem::path(path).stem().string(), "book"));
    std::string archive;
    // Nothing touches the path until the whole archive has been built.
    if (!zipEntries(entries(book, title, id), archive, err)) return false;
    return writeFile(path, archive, err);
}

// `book` arrives by value with its title, author, cover and the like; the chapters read here are
// appended to whatever it already holds.
bool writeEpubBook(const ChunkDir& chunks, EpubBook book, const std::string& path, int64_t count, int64_t jump,
                   const std::vector<int64_t>& titleBytes, std::string* err) {
    std::string chunk;
    // A jump of 10 starts at chunk 11. A number that wrapped around below 1 is refused by the test
    // inside.
    for (int64_t n = firstChunk(jump); n <= count; ++n) {
        // The text book was joined from these very chunks a moment ago.
        if (n < 1 || !chunks.read(n, chunk)) return fail(err, chunks.chunkPath(n) + ": " + std::strerror(errno));
        // `titleBytes` is indexed from 0 and chunks are numbered from 1. -1 stands for a length
        // not known, also when the vector is too short.
        const int64_t known = static_cast<size_t>(n - 1) < titleBytes.size() ? titleBytes[static_cast<size_t>(n - 1)] : -1;
        // The title "A\n\nB" is 4 bytes long; in the chunk "A\n\nB\n\ntext" that length splits at
        // 4, where a search would split at 1. A length that leaves no room for the two newlines
        // after it is not used, and the search takes over.
        size_t split = known >= 0 && static_cast<size_t>(known) + 2 <= chunk.size() ? static_cast<size_t>(known)
                                                                                   : chunk.find("\n\n");
        // Without a separator the whole chunk is the title. The body is then empty, and the test
        // below keeps substr from being asked for a start past the end.
        if (split == std::string::npos) split = chunk.size();
        book.chapters.push_back({chunk.substr(0, split), split + 2 <= chunk.size() ? chunk.substr(split + 2) : std::string()});
    }
    // When `jump` reaches `count` there is nothing to write: this is success with no file made,
    // whereas writeEpub would report an error.
    if (book.chapters.empty()) return true;
    return writeEpub(path, book, err);
}

}  // namespace scrapers

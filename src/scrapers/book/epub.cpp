#include "scrapers/book/epub.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "scrapers/book/book.h"
#include "scrapers/page/patterns.h"
#include "utils/io.h"
#include "utils/pending_file.h"
#include "utils/utf8.h"

namespace scrapers {

namespace {

struct Entry {
    std::string name;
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
        if (static_cast<unsigned char>(c) < 0x20) continue;
        // U+FFFE and U+FFFF
        if (c == '\xEF' && s.substr(i + 1, 1) == "\xBF" && (s.substr(i + 2, 1) == "\xBE" || s.substr(i + 2, 1) == "\xBF")) {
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

std::string chapterFile(size_t i) {
    char name[32];
    std::snprintf(name, sizeof name, "c%05zu.xhtml", i + 1);
    return name;
}

// Escaped; blank even after what XML cannot hold is gone, the fallback.
std::string titleText(std::string_view title, std::string_view fallback) {
    const std::string escaped = xml(title);
    const std::string_view trimmed = trimBlank(escaped);
    return std::string(trimmed.empty() ? fallback : trimmed);
}

std::string nowUTC() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return out;
}

constexpr std::string_view kXhtmlStart =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE html>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\" lang=\"zh\" "
    "xml:lang=\"zh\">\n"
    "<head>\n<title>";

std::string chapterDocument(const std::string& title, std::string_view body) {
    std::string out(kXhtmlStart);
    out += title;
    out += "</title>\n</head>\n<body>\n<h2>";
    out += title;
    out += "</h2>\n";
    for (size_t from = 0; from <= body.size();) {
        size_t nl = body.find('\n', from);
        if (nl == std::string_view::npos) nl = body.size();
        const std::string_view line = body.substr(from, nl - from);
        if (!blank(line)) {
            out += "<p>";
            appendXml(out, line);
            out += "</p>\n";
        }
        from = nl + 1;
    }
    out += "</body>\n</html>\n";
    return out;
}

std::string navDocument(const std::string& bookTitle, const std::vector<std::string>& titles) {
    std::string out(kXhtmlStart);
    out += bookTitle;
    out += "</title>\n</head>\n<body>\n<nav epub:type=\"toc\" id=\"toc\">\n<h1>";
    out += bookTitle;
    out += "</h1>\n<ol>\n";
    for (size_t i = 0; i < titles.size(); ++i) {
        out += "<li><a href=\"" + chapterFile(i) + "\">" + titles[i] + "</a></li>\n";
    }
    out += "</ol>\n</nav>\n</body>\n</html>\n";
    return out;
}

std::string packageDocument(const std::string& bookTitle, const std::string& id, std::string_view source, size_t count) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"book-id\" xml:lang=\"zh\">\n"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
        "<dc:identifier id=\"book-id\">" + id + "</dc:identifier>\n"
        "<dc:title>" + bookTitle + "</dc:title>\n"
        "<dc:language>zh</dc:language>\n";
    if (!blank(source)) out += "<dc:source>" + xml(source) + "</dc:source>\n";
    out += "<meta property=\"dcterms:modified\">" + nowUTC() + "</meta>\n</metadata>\n<manifest>\n"
           "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>\n";
    for (size_t i = 0; i < count; ++i) {
        out += "<item id=\"c" + std::to_string(i + 1) + "\" href=\"" + chapterFile(i) +
               "\" media-type=\"application/xhtml+xml\"/>\n";
    }
    out += "</manifest>\n<spine>\n";
    for (size_t i = 0; i < count; ++i) out += "<itemref idref=\"c" + std::to_string(i + 1) + "\"/>\n";
    out += "</spine>\n</package>\n";
    return out;
}

std::vector<Entry> entries(const EpubBook& book, const std::string& bookTitle, const std::string& id) {
    std::vector<Entry> out;
    out.reserve(book.chapters.size() + 4);
    // First and stored, so that the file's type can be read at a fixed offset.
    out.push_back({"mimetype", "application/epub+zip"});
    out.push_back({"META-INF/container.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                   "<rootfiles>\n"
                   "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
                   "</rootfiles>\n"
                   "</container>\n"});
    out.push_back({"OEBPS/content.opf", packageDocument(bookTitle, id, book.source, book.chapters.size())});
    std::vector<std::string> titles;
    titles.reserve(book.chapters.size());
    for (size_t i = 0; i < book.chapters.size(); ++i) titles.push_back(titleText(book.chapters[i].title, std::to_string(i + 1)));
    out.push_back({"OEBPS/nav.xhtml", navDocument(bookTitle, titles)});
    for (size_t i = 0; i < book.chapters.size(); ++i) {
        out.push_back({"OEBPS/" + chapterFile(i), chapterDocument(titles[i], book.chapters[i].body)});
    }
    return out;
}

bool fail(std::string* err, std::string why) {
    if (err != nullptr) *err = std::move(why);
    return false;
}

// The archive is built in memory, so that only complete bytes reach the
// disk, through a file of our own.
bool zipEntries(const std::vector<Entry>& files, std::string& archive, std::string* err) {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &ze);
    zip_t* za = memory == nullptr ? nullptr : zip_open_from_source(memory, ZIP_TRUNCATE, &ze);
    if (za == nullptr) {
        std::string why = zip_error_strerror(&ze);
        zip_error_fini(&ze);
        if (memory != nullptr) zip_source_free(memory);
        return fail(err, "cannot start the archive: " + why);
    }
    zip_error_fini(&ze);
    // Kept past zip_close, which would otherwise free it with the archive.
    zip_source_keep(memory);
    const auto abandon = [&](std::string why) {
        zip_discard(za);
        zip_source_free(memory);
        return fail(err, std::move(why));
    };
    for (size_t i = 0; i < files.size(); ++i) {
        const Entry& f = files[i];
        zip_source_t* s = zip_source_buffer(za, f.data.data(), f.data.size(), 0);
        const zip_int64_t index = s == nullptr ? -1 : zip_file_add(za, f.name.c_str(), s, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            if (s != nullptr) zip_source_free(s);
            return abandon("cannot add " + f.name + ": " + zip_strerror(za));
        }
        if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), i == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0) {
            return abandon("cannot set the compression of " + f.name + ": " + zip_strerror(za));
        }
    }
    if (zip_close(za) != 0) return abandon(std::string("cannot build the archive: ") + zip_strerror(za));
    zip_stat_t st;
    zip_stat_init(&st);
    bool ok = zip_source_open(memory) == 0;
    if (ok && zip_source_stat(memory, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0) {
        archive.resize(st.size);
        ok = zip_source_read(memory, archive.data(), st.size) == static_cast<zip_int64_t>(st.size);
    } else {
        ok = false;
    }
    std::string why = ok ? "" : std::string("cannot read the archive back: ") + zip_error_strerror(zip_source_error(memory));
    zip_source_close(memory);
    zip_source_free(memory);
    return ok || fail(err, why);
}

bool writeFile(const std::string& path, std::string_view data, std::string* err) {
    utils::PendingFile file(path);
    std::string why;
    if (file.open(&why) && file.write(data, &why) && file.commit(&why)) return true;
    return fail(err, why);
}

}  // namespace

std::string epubIdentifier(std::string_view source) {
    // The URL namespace of RFC 4122, 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
    static constexpr unsigned char kUrlNamespace[16] = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                        0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
    std::string input(reinterpret_cast<const char*>(kUrlNamespace), sizeof kUrlNamespace);
    input += source;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr) != 1 || length < 16) return {};
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x50);  // version 5
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "urn:uuid:";
    for (int i = 0; i < 16; ++i) {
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
    const std::string title = titleText(book.title, titleText(std::filesystem::path(path).stem().string(), "book"));
    std::string archive;
    if (!zipEntries(entries(book, title, id), archive, err)) return false;
    return writeFile(path, archive, err);
}

bool writeEpubBook(const ChunkDir& chunks, EpubBook book, int64_t count, int64_t jump,
                   const std::vector<int64_t>& titleBytes, std::string* err) {
    std::string chunk;
    // jump+1 wraps around at the top of the 64-bit range, as the text book's assembly does.
    for (int64_t n = static_cast<int64_t>(static_cast<uint64_t>(jump) + 1); n <= count; ++n) {
        // The text book was joined from these very chunks a moment ago.
        if (n < 1 || !chunks.read(n, chunk)) return fail(err, chunks.chunkPath(n) + ": " + std::strerror(errno));
        const int64_t known = static_cast<size_t>(n - 1) < titleBytes.size() ? titleBytes[static_cast<size_t>(n - 1)] : -1;
        size_t split = known >= 0 && static_cast<size_t>(known) + 2 <= chunk.size() ? static_cast<size_t>(known)
                                                                                   : chunk.find("\n\n");
        if (split == std::string::npos) split = chunk.size();
        book.chapters.push_back({chunk.substr(0, split), split + 2 <= chunk.size() ? chunk.substr(split + 2) : std::string()});
    }
    if (book.chapters.empty()) return true;
    return writeEpub(bookFileName(book.title, ".epub"), book, err);
}

}  // namespace scrapers

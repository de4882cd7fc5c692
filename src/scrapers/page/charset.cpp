#include "scrapers/page/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "scrapers/page/gbk.h"
#include "utils/utf8.h"

namespace scrapers {

namespace {

constexpr std::string_view utf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view replacementUtf8 = "\xEF\xBF\xBD";
constexpr std::size_t prescanLimit = 1024;

// HTML's "ASCII whitespace".
bool isSpace(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

bool startsWithNoCase(std::string_view s, std::size_t at, std::string_view prefix) {
    if (s.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(s[at + i]) != static_cast<unsigned char>(prefix[i])) return false;
    return true;
}

std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The labels of the Encoding standard for the encodings we decode. What
// browsers know beyond these (windows-1252, shift_jis, ...) we treat as
// unknown: the next rule of the caller applies.
struct Label {
    std::string_view name;
    Charset cs;
};
constexpr Label labels[] = {
    {"unicode-1-1-utf-8", Charset::Utf8}, {"unicode11utf8", Charset::Utf8},
    {"unicode20utf8", Charset::Utf8},     {"utf-8", Charset::Utf8},
    {"utf8", Charset::Utf8},              {"x-unicode20utf8", Charset::Utf8},
    {"chinese", Charset::Gbk},            {"csgb2312", Charset::Gbk},
    {"csiso58gb231280", Charset::Gbk},    {"gb2312", Charset::Gbk},
    {"gb_2312", Charset::Gbk},            {"gb_2312-80", Charset::Gbk},
    {"gbk", Charset::Gbk},                {"iso-ir-58", Charset::Gbk},
    {"x-gbk", Charset::Gbk},              {"gb18030", Charset::Gb18030},
    {"big5", Charset::Big5},              {"big5-hkscs", Charset::Big5},
    {"cn-big5", Charset::Big5},           {"csbig5", Charset::Big5},
    {"x-x-big5", Charset::Big5},
};

// The UTF-16 labels: a <meta> naming one of them means UTF-8.
constexpr std::string_view utf16Labels[] = {
    "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff",
    "utf-16",    "utf-16le",        "unicodefffe", "utf-16be",
};

bool equalsNoCase(std::string_view s, std::string_view lowerName) {
    return s.size() == lowerName.size() && startsWithNoCase(s, 0, lowerName);
}

bool isUtf16Label(std::string_view label) {
    label = trimSpace(label);
    for (std::string_view l : utf16Labels)
        if (equalsNoCase(label, l)) return true;
    return false;
}

// ---- the <meta> prescan ----------------------------------------------------

struct Attribute {
    std::string name;
    std::string value;
};

// HTML's "get an attribute" over page[pos..]: names and values come back
// in lower case (labels and "content-type" compare that way). nullopt when
// the tag ends, or when the bytes run out first (a tag cut at the limit
// counts for nothing).
std::optional<Attribute> getAttribute(std::string_view page, std::size_t& pos) {
    const std::size_t end = page.size();
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(page[i]); };
    while (pos < end && (isSpace(at(pos)) || at(pos) == '/')) ++pos;
    if (pos >= end || at(pos) == '>') return std::nullopt;

    Attribute a;
    // The name: up to '=', white space, '/' or '>'; an '=' in first place
    // belongs to the name.
    bool sawEquals = false;
    for (;;) {
        if (pos >= end) return std::nullopt;
        unsigned char c = at(pos);
        if (c == '=' && !a.name.empty()) {
            ++pos;
            sawEquals = true;
            break;
        }
        if (isSpace(c)) break;
        if (c == '/' || c == '>') return a;
        a.name += static_cast<char>(lower(c));
        ++pos;
    }
    if (!sawEquals) {
        while (pos < end && isSpace(at(pos))) ++pos;
        if (pos >= end) return std::nullopt;
        if (at(pos) != '=') return a;
        ++pos;
    }

    while (pos < end && isSpace(at(pos))) ++pos;
    if (pos >= end) return std::nullopt;
    if (at(pos) == '"' || at(pos) == '\'') {
        const unsigned char quote = at(pos++);
        for (; pos < end; ++pos) {
            if (at(pos) == quote) {
                ++pos;
                return a;
            }
            a.value += static_cast<char>(lower(at(pos)));
        }
        return std::nullopt;
    }
    if (at(pos) == '>') return a;
    for (; pos < end; ++pos) {
        unsigned char c = at(pos);
        if (isSpace(c) || c == '>') return a;
        a.value += static_cast<char>(lower(c));
    }
    return std::nullopt;
}

// HTML's "extract a character encoding from a meta element": the label
// after "charset=" in a content attribute (already in lower case).
std::optional<std::string_view> labelInContent(std::string_view s) {
    std::size_t pos = 0;
    for (;;) {
        std::size_t found = s.find("charset", pos);
        if (found == std::string_view::npos) return std::nullopt;
        pos = found + 7;
        while (pos < s.size() && isSpace(s[pos])) ++pos;
        if (pos >= s.size() || s[pos] != '=') continue;  // look for a later "charset"
        ++pos;
        while (pos < s.size() && isSpace(s[pos])) ++pos;
        if (pos >= s.size()) return std::nullopt;
        if (s[pos] == '"' || s[pos] == '\'') {
            std::size_t close = s.find(s[pos], pos + 1);
            if (close == std::string_view::npos) return std::nullopt;
            return s.substr(pos + 1, close - pos - 1);
        }
        std::size_t stop = pos;
        while (stop < s.size() && !isSpace(s[stop]) && s[stop] != ';') ++stop;
        return s.substr(pos, stop - pos);
    }
}

// A label found by the prescan: UTF-16 means UTF-8 there.
std::optional<Charset> prescanLabel(std::string_view label) {
    if (isUtf16Label(label)) return Charset::Utf8;
    return charsetFromLabel(label);
}

// The attributes of one <meta> tag, from just after "<meta" and its
// separator; nullopt when the tag declares nothing we can use.
std::optional<Charset> metaTag(std::string_view page, std::size_t& pos) {
    std::vector<std::string> seen;  // only the first attribute of a name counts
    bool gotPragma = false;
    enum { Unset, Yes, No } needPragma = Unset;
    bool charsetSet = false;  // by a charset attribute even with an unknown label: content= then no longer counts
    std::optional<Charset> charset;

    while (auto a = getAttribute(page, pos)) {
        if (std::find(seen.begin(), seen.end(), a->name) != seen.end()) continue;
        seen.push_back(a->name);

        if (a->name == "http-equiv") {
            if (a->value == "content-type") gotPragma = true;
        } else if (a->name == "content") {
            if (!charsetSet) {
                if (auto label = labelInContent(a->value)) {
                    if (auto cs = prescanLabel(*label)) {
                        charsetSet = true;
                        charset = cs;
                        needPragma = Yes;
                    }
                }
            }
        } else if (a->name == "charset") {
            charsetSet = true;
            charset = prescanLabel(a->value);
            needPragma = No;
        }
    }
    if (needPragma == Unset) return std::nullopt;
    if (needPragma == Yes && !gotPragma) return std::nullopt;
    return charset;
}

// ---- iconv -------------------------------------------------------------------

// One converter per thread and encoding: an iconv_t keeps state between
// calls and must not be shared.
struct Converter {
    const char* from;
    iconv_t cd = reinterpret_cast<iconv_t>(-1);

    explicit Converter(const char* name) : from(name) {}
    ~Converter() {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    iconv_t get() {
        if (cd == reinterpret_cast<iconv_t>(-1)) {
            cd = iconv_open("UTF-8", from);
            if (cd == reinterpret_cast<iconv_t>(-1))
                throw std::runtime_error(std::string("the C library cannot convert from ") + from + ": " +
                                         std::strerror(errno));
        } else {
            iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        }
        return cd;
    }
};

iconv_t converterFor(Charset cs) {
    // WHATWG reads big5 as Big5 with the HKSCS extensions; glibc's plain
    // BIG5 lacks them.
    thread_local Converter gb18030("GB18030");
    thread_local Converter big5("BIG5-HKSCS");
    return cs == Charset::Gb18030 ? gb18030.get() : big5.get();
}

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// How many bytes an invalid sequence at p (with `left` bytes) stands for,
// after the Encoding standard's decoders: a trail byte that is ASCII is
// read again on its own, a non-ASCII one goes with its lead; a GB18030
// four-byte form that is well formed but has no character goes whole.
std::size_t invalidLength(Charset cs, const unsigned char* p, std::size_t left) {
    const unsigned char lead = p[0];
    if (left < 2 || !in(lead, 0x81, 0xFE)) return 1;
    const unsigned char trail = p[1];
    if (cs == Charset::Gb18030 && in(trail, 0x30, 0x39)) {
        if (left >= 4 && in(p[2], 0x81, 0xFE) && in(p[3], 0x30, 0x39)) return 4;
        return 1;
    }
    return trail >= 0x80 ? 2 : 1;
}

void iconvDecode(Charset cs, std::string_view in, std::string& out) {
    iconv_t cd = converterFor(cs);
    out.clear();
    // Two bytes never make more than five (a Big5 letter with its
    // combining mark), nor one byte more than three.
    out.resize(in.size() * 3 + 16);
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char* dst = out.data();
    std::size_t dstLeft = out.size();

    auto reserve = [&](std::size_t need) {
        if (dstLeft >= need) return;
        const std::size_t used = dst - out.data();
        out.resize(out.size() * 2 + need);
        dst = out.data() + used;
        dstLeft = out.size() - used;
    };
    auto put = [&](std::string_view bytes) {
        reserve(bytes.size());
        std::memcpy(dst, bytes.data(), bytes.size());
        dst += bytes.size();
        dstLeft -= bytes.size();
    };
    // Writes out what the converter still holds (e.g. a Big5 base letter
    // waiting for its combining mark).
    auto flush = [&] {
        for (;;) {
            if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<std::size_t>(-1)) return;
            if (errno != E2BIG) return;
            reserve(dstLeft + 16);
        }
    };

    while (srcLeft > 0) {
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<std::size_t>(-1)) break;
        const int err = errno;
        if (err == E2BIG) {
            reserve(dstLeft + 16);
            continue;
        }
        flush();
        if (err == EINVAL) {  // cut off at the end
            put(replacementUtf8);
            break;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(src);
        std::size_t skip = invalidLength(cs, p, srcLeft);
        // The Encoding standard's GB18030 (like our GBK) reads a lone 0x80 as
        // the euro sign; glibc rejects it.
        put(cs == Charset::Gb18030 && p[0] == 0x80 ? std::string_view("\xE2\x82\xAC") : replacementUtf8);
        src += skip;
        srcLeft -= skip;
    }
    flush();
    out.resize(dst - out.data());

    if (cs == Charset::Big5) {
        // glibc passes a lone 0x80 through as U+0080; no Big5 pair decodes to
        // it, so every U+0080 here was that invalid byte.
        for (std::size_t at = out.find("\xC2\x80"); at != std::string::npos; at = out.find("\xC2\x80", at + 3))
            out.replace(at, 2, replacementUtf8);
    }
}

}  // namespace

std::string_view charsetName(Charset cs) {
    switch (cs) {
        case Charset::Utf8: return "utf-8";
        case Charset::Gbk: return "gbk";
        case Charset::Gb18030: return "gb18030";
        case Charset::Big5: return "big5";
    }
    return "utf-8";
}

std::optional<Charset> charsetFromLabel(std::string_view label) {
    label = trimSpace(label);
    for (const Label& l : labels)
        if (equalsNoCase(label, l.name)) return l.cs;
    return std::nullopt;
}

std::optional<CharsetSetting> charsetSetting(std::string_view value) {
    if (equalsNoCase(trimSpace(value), "auto")) return CharsetSetting::Auto;
    auto cs = charsetFromLabel(value);
    if (!cs) return std::nullopt;
    switch (*cs) {
        case Charset::Utf8: return CharsetSetting::Utf8;
        case Charset::Gbk: return CharsetSetting::Gbk;
        case Charset::Gb18030: return CharsetSetting::Gb18030;
        case Charset::Big5: return CharsetSetting::Big5;
    }
    return std::nullopt;
}

std::optional<Charset> charsetFromContentType(std::string_view v) {
    // Parameters follow the type, each after a ';'. Lenient about the type
    // itself: a server that writes only "charset=gbk" still means it.
    std::size_t pos = v.find(';');
    while (pos != std::string_view::npos && pos < v.size()) {
        ++pos;
        while (pos < v.size() && isSpace(v[pos])) ++pos;
        std::size_t nameEnd = pos;
        while (nameEnd < v.size() && v[nameEnd] != ';' && v[nameEnd] != '=') ++nameEnd;
        const std::string_view name = trimSpace(v.substr(pos, nameEnd - pos));
        pos = nameEnd;
        if (pos >= v.size()) break;
        if (v[pos] == ';') continue;
        ++pos;  // past '='
        std::string value;
        if (pos < v.size() && v[pos] == '"') {
            // A quoted string; a backslash takes the next character as it is.
            for (++pos; pos < v.size() && v[pos] != '"'; ++pos) {
                if (v[pos] == '\\' && pos + 1 < v.size()) ++pos;
                value += v[pos];
            }
            pos = v.find(';', pos);
        } else {
            std::size_t valueEnd = v.find(';', pos);
            value = trimSpace(v.substr(pos, valueEnd == std::string_view::npos ? v.size() - pos : valueEnd - pos));
            pos = valueEnd;
            if (value.empty()) continue;  // an empty value is no parameter: a later charset may count
        }
        if (equalsNoCase(name, "charset")) return charsetFromLabel(value);
    }
    return std::nullopt;
}

std::optional<Charset> prescanMeta(std::string_view page) {
    if (page.size() > prescanLimit) page = page.substr(0, prescanLimit);
    const std::size_t end = page.size();
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(page[i]); };
    auto isLetter = [&](std::size_t i) { return i < end && ((at(i) | 0x20) >= 'a' && (at(i) | 0x20) <= 'z'); };

    for (std::size_t pos = 0; pos < end; ++pos) {
        if (at(pos) != '<') continue;
        if (page.compare(pos, 4, "<!--") == 0) {
            // Ends at the first "-->" whose "--" may share the opening's dashes ("<!-->").
            std::size_t close = page.find("-->", pos + 2);
            if (close == std::string_view::npos) return std::nullopt;
            pos = close + 2;
        } else if (startsWithNoCase(page, pos, "<meta") && pos + 5 < end &&
                   (isSpace(at(pos + 5)) || at(pos + 5) == '/')) {
            pos += 6;
            if (auto cs = metaTag(page, pos)) return cs;
            if (pos >= end) return std::nullopt;
            // pos is at the tag's '>' or where its last attribute ended; the loop moves on from there.
        } else if (isLetter(pos + 1) || (pos + 1 < end && at(pos + 1) == '/' && isLetter(pos + 2))) {
            // Another tag: its attributes are read (and dropped) so that a
            // quoted '>' or "<meta" inside them is not taken for markup.
            pos += at(pos + 1) == '/' ? 2 : 1;
            while (pos < end && !isSpace(at(pos)) && at(pos) != '>') ++pos;
            while (getAttribute(page, pos)) {
            }
            if (pos >= end) return std::nullopt;
        } else if (pos + 1 < end && (at(pos + 1) == '!' || at(pos + 1) == '/' || at(pos + 1) == '?')) {
            std::size_t close = page.find('>', pos + 2);
            if (close == std::string_view::npos) return std::nullopt;
            pos = close;
        }
    }
    return std::nullopt;
}

Charset detectCharset(std::string_view raw, std::string_view contentType, Charset fallback) {
    if (raw.starts_with(utf8Bom)) return Charset::Utf8;
    if (auto cs = charsetFromContentType(contentType)) return *cs;
    if (auto cs = prescanMeta(raw)) return *cs;
    return fallback;
}

Charset pageCharset(CharsetSetting setting, std::string_view raw, std::string_view contentType,
                    Charset fallback) {
    switch (setting) {
        case CharsetSetting::Auto: return detectCharset(raw, contentType, fallback);
        case CharsetSetting::Utf8: return Charset::Utf8;
        case CharsetSetting::Gbk: return Charset::Gbk;
        case CharsetSetting::Gb18030: return Charset::Gb18030;
        case CharsetSetting::Big5: return Charset::Big5;
    }
    return fallback;
}

CatalogueCharset catalogueCharset(std::string_view raw, std::string_view contentType) {
    CatalogueCharset out;
    if (charsetMatches(raw)) {
        out.utf = true;
        return out;
    }
    const bool valid = utils::firstInvalidUTF8(raw) == std::string_view::npos;
    const std::optional<Charset> header = charsetFromContentType(contentType);
    const std::optional<Charset> meta = header ? std::nullopt : prescanMeta(raw);
    if (header || meta) {
        if (valid && (header ? *header : *meta) == Charset::Utf8) {
            out.utf = true;
            out.declaredBy = header ? "Content-Type" : "<meta>";
        }
        return out;
    }
    const bool beyondAscii = std::any_of(raw.begin(), raw.end(), [](char ch) { return static_cast<unsigned char>(ch) >= 0x80; });
    if (valid && beyondAscii) {
        std::string buf;
        gbkDecode(raw, buf);
        out.looksUtf8 = buf.find("\uFFFD") != std::string::npos;
    }
    return out;
}

Decoded decodeAs(Charset cs, std::string_view raw, std::string& buf) {
    switch (cs) {
        case Charset::Utf8:
            if (raw.starts_with(utf8Bom)) raw.remove_prefix(utf8Bom.size());
            return {raw, false};
        case Charset::Gbk:
            gbkDecode(raw, buf);
            return {buf, true};
        case Charset::Gb18030:
        case Charset::Big5:
            iconvDecode(cs, raw, buf);
            // GB18030 writes U+FEFF as 84 31 95 33: its byte-order mark.
            if (cs == Charset::Gb18030 && std::string_view(buf).starts_with(utf8Bom)) buf.erase(0, utf8Bom.size());
            return {buf, true};
    }
    return {raw, false};
}

}  // namespace scrapers

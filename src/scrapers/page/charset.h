// Per-page charset choice (BOM, Content-Type, <meta> prescan, site setting) and decoders for GB18030 and Big5.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "scrapers/page/decode.h"

namespace scrapers {

// The encodings a page can be decoded from. Gbk uses our own table
// (gbk.h); Gb18030 and Big5 (with the HKSCS extensions) use glibc's iconv.
enum class Charset { Utf8, Gbk, Gb18030, Big5 };

// The value of the site.charset key: Auto decides per page, the others
// force one decoder for every page.
enum class CharsetSetting { Auto, Utf8, Gbk, Gb18030, Big5 };

// "utf-8", "gbk", "gb18030" or "big5", for messages.
std::string_view charsetName(Charset cs);

// An encoding label as browsers read it: ASCII white space around it is
// ignored, letter case too. Labels of encodings we cannot decode (and
// unknown ones) give nullopt.
std::optional<Charset> charsetFromLabel(std::string_view label);

// A site.charset value: "auto", or any label charsetFromLabel knows
// ("utf-8", "gbk", "gb18030", "big5", but also "utf8", "gb2312", ...).
// nullopt for anything else.
std::optional<CharsetSetting> charsetSetting(std::string_view value);

// The charset parameter of a Content-Type header value
// ("text/html; charset=GBK", quoted or not, among other parameters; the
// first charset parameter counts). nullopt when there is none or its
// label is unknown.
std::optional<Charset> charsetFromContentType(std::string_view headerValue);

// What a browser's prescan of the page start finds in <meta charset> or
// <meta http-equiv="Content-Type" content="...charset=...">: looks at the
// first 1,024 bytes only, skips comments and the attributes of other tags.
// A UTF-16 label there means UTF-8, as in browsers (such a page is
// readable as ASCII, so it cannot be UTF-16).
std::optional<Charset> prescanMeta(std::string_view page);

// The charset of one page, in the browser's order: a UTF-8 byte-order mark,
// the Content-Type header's charset, the <meta> prescan, `fallback`.
// UTF-16 byte-order marks are not taken as an answer (we have no UTF-16
// decoder and novel sites do not send it): the next rule applies.
Charset detectCharset(std::string_view raw, std::string_view contentType, Charset fallback);

// detectCharset under Auto; the forced charset otherwise (byte-order marks
// and declarations are then not looked at).
Charset pageCharset(CharsetSetting setting, std::string_view raw, std::string_view contentType,
                    Charset fallback);

// The run's one decision for a site without site.charset, made from its catalogue page. The rule is the
// one the tool has always applied (charsetMatches); where it misses, a page that declares UTF-8 (in its
// Content-Type, or a <meta> charset in any letter case) and whose bytes are UTF-8 is read as UTF-8 all
// the same, since decoding it as GBK would garble the whole book.
struct CatalogueCharset {
    bool utf = false;
    // Why the rule was overruled: "Content-Type" or "<meta>"; empty when it was not.
    std::string_view declaredBy;
    // The rule missed, nothing is declared, and the bytes are UTF-8 with characters beyond ASCII that
    // GBK cannot all decode: the book is likely to come out garbled.
    bool looksUtf8 = false;
};
CatalogueCharset catalogueCharset(std::string_view raw, std::string_view contentType);

// The page as UTF-8 text; never fails. Utf8 returns `raw` itself without
// its byte-order mark, still to be checked (knownUtf8 false). The others
// write into `buf` and set knownUtf8: invalid bytes become U+FFFD and the
// text after them is kept; a character cut off at the end becomes one
// U+FFFD. A GB18030 page's leading U+FEFF (84 31 95 33) is dropped as well.
// Safe to call from many threads at once. Throws std::runtime_error only
// when the C library lacks the converter (a broken installation).
Decoded decodeAs(Charset cs, std::string_view raw, std::string& buf);

}  // namespace scrapers

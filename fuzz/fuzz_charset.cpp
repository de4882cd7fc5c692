// Page bytes through the charset choice (first line as the Content-Type value) and the iconv decoders;
// the decoders' output must always be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scrapers/page/charset.h"
#include "utils/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    const size_t eol = in.find('\n');
    const std::string_view contentType = eol == std::string_view::npos ? std::string_view() : in.substr(0, eol);
    const std::string_view page = eol == std::string_view::npos ? in : in.substr(eol + 1);
    (void)scrapers::detectCharset(page, contentType, scrapers::Charset::Gbk);
    std::string buf;
    for (scrapers::Charset cs : {scrapers::Charset::Gb18030, scrapers::Charset::Big5}) {
        const scrapers::Decoded d = scrapers::decodeAs(cs, page, buf);
        if (utils::firstInvalidUTF8(d.text) != std::string_view::npos) __builtin_trap();
    }
    return 0;
}

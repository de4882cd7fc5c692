// A chapter page and two selectors (first two lines, then the page) through extraction and cleaning;
// whatever bytes the page holds, what comes out is UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scrapers/clean.h"
#include "scrapers/html.h"
#include "scrapers/selector.h"
#include "utils/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t a = in.find('\n');
    if (a == std::string_view::npos) return 0;
    size_t b = in.find('\n', a + 1);
    if (b == std::string_view::npos) return 0;
    scrapers::Selector titleSel = scrapers::compileSelector(in.substr(0, a));
    scrapers::Selector bodySel = scrapers::compileSelector(in.substr(a + 1, b - a - 1));
    auto doc = scrapers::parseHTML(in.substr(b + 1));
    if (!doc) return 0;
    std::string title = scrapers::text(scrapers::selectFirst(*doc, titleSel));
    std::string body = scrapers::cleanBody(scrapers::innerHTML(*doc, scrapers::selectFirst(*doc, bodySel)));
    (void)scrapers::selectAll(*doc, bodySel);
    if (utils::firstInvalidUTF8(title) != std::string_view::npos || utils::firstInvalidUTF8(body) != std::string_view::npos) {
        __builtin_trap();
    }
    return static_cast<int>(title.size() + body.size()) * 0;
}

// A chapter page and two selectors (first two lines, then the page) through the worker's own reading,
// taken as UTF-8 and as GBK; whatever bytes the page holds, what comes out is UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scrapers/page/page.h"
#include "utils/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t a = in.find('\n');
    if (a == std::string_view::npos) return 0;
    size_t b = in.find('\n', a + 1);
    if (b == std::string_view::npos) return 0;
    scrapers::ChapterRules sel;
    sel.chapterName = scrapers::compileSelector(in.substr(0, a));
    sel.content = scrapers::compileSelector(in.substr(a + 1, b - a - 1));
    scrapers::CatalogueRules catalogue;
    catalogue.name = sel.chapterName;
    catalogue.contentList = sel.content;
    const scrapers::PageBytes page{in.substr(b + 1), "", ""};
    for (bool utf : {true, false}) {
        (void)scrapers::readCatalogue(page, utf, catalogue);
        auto chapter = scrapers::readChapter(page, utf, sel);
        if (!chapter) continue;
        if (utils::firstInvalidUTF8(chapter->title) != std::string_view::npos ||
            utils::firstInvalidUTF8(chapter->body) != std::string_view::npos) {
            __builtin_trap();
        }
    }
    return 0;
}

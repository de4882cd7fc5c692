// A page from a site, read by the layout finder as a catalogue and as a chapter: whatever bytes the
// page holds, the finder ends, and every selector it would write compiles in mjf's own engine.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "scrapers/layout/catalogue.h"
#include "scrapers/layout/chapter.h"
#include "scrapers/page/html.h"
#include "scrapers/page/selector.h"

namespace {

void mustCompile(const std::string& selector) {
    if (!selector.empty() && !scrapers::valid(scrapers::compileSelector(selector))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace scrapers::layout;
    const std::string_view html(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<scrapers::Document> doc = scrapers::parseHTML(html);
    if (!doc) return 0;
    PageView page{*scrapers::parseURL("http://h.example/book/12/"), doc.get(), hiddenOf(*doc)};

    const std::string shape = chapterShape(page);
    mustCompile(decidePages(page, shape).selector);
    const ListDecision list = decideChapterList({page}, shape);
    mustCompile(list.selector);
    const FactsDecision facts = decideFacts(page);
    for (const std::string* s : {&facts.name, &facts.author, &facts.intro, &facts.cover}) mustCompile(*s);

    const std::vector<ChapterSample> samples{{page, facts.titleText, {}}};
    const TitleDecision title = decideTitle(samples, facts.titleText);
    mustCompile(title.selector);
    const ContentDecision content = decideContent(samples, title.selector);
    mustCompile(content.selector);
    mustCompile(content.drop);
    (void)looksLikeChapterPage(page);
    return 0;
}

// A chapter page through the worker's own reading with a chapter.script of the kinds sites need: the
// first byte picks the script, the rest is the page. Whatever the page holds and the script leaves,
// the reading ends (a script that throws fails the page) and what comes out is UTF-8. The helper's
// engine answers in this process, so that the sanitizers see it; requests and replies still go through
// their frames.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scrapers/page/page.h"
#include "scrapers/script/engine/engine.h"
#include "scrapers/script/script.h"
#include "utils/utf8.h"

extern "C" size_t __sanitizer_get_current_allocated_bytes();

namespace {

const char* const kScripts[] = {
    "html = html.replace(/<br\\s*\\/?>/gi, '\\n').replace(/&nbsp;/g, ' ')",
    "const m = html.match(/atob\\(['\"]([^'\"]*)['\"]\\)/); if (m) html = decodeURIComponent(escape(atob(m[1])));",
    // In parentheses: one script written over two lines, not two scripts.
    ("html = [...html.matchAll(/<dd data-id=\"(\\d+)\">([\\s\\S]*?)<\\/dd>/g)]"
     ".sort((a, b) => a[1] - b[1]).map(m => `<p>${m[2]}</p>`).join('')"),
    "title = title?.replace(/\\(\\d+\\/\\d+\\)/, '').trim() ?? ''; html = btoa(unescape(encodeURIComponent(html))).slice(0, 64) + html",
};

const std::vector<scrapers::ChapterRules>& rules() {
    static const std::vector<scrapers::ChapterRules> all = [] {
        scrapers::engine::setMeter({__sanitizer_get_current_allocated_bytes, nullptr, nullptr});
        scrapers::answerScriptsInProcess(scrapers::engine::answer);
        std::vector<scrapers::ChapterRules> out;
        for (const char* source : kScripts) {
            scrapers::ChapterRules r;
            r.chapterName = scrapers::compileSelector("h1");
            r.content = scrapers::compileSelector("#content, .content");
            r.text = out.size() % 2 == 0 ? scrapers::TextMode::Plain : scrapers::TextMode::Tidy;
            std::string err;
            r.script = scrapers::compileScript(source, "chapter.script", &err);
            if (!r.script) __builtin_trap();
            out.push_back(std::move(r));
        }
        return out;
    }();
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const scrapers::ChapterRules& sel = rules()[data[0] % rules().size()];
    std::string_view page(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string err;
    auto chapter = scrapers::readChapter({page, "", "http://127.0.0.1/1.html"}, true, sel, &err);
    if (!chapter) return 0;
    if (utils::firstInvalidUTF8(chapter->title) != std::string_view::npos ||
        utils::firstInvalidUTF8(chapter->body) != std::string_view::npos) {
        __builtin_trap();
    }
    return 0;
}

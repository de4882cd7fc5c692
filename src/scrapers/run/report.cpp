/*
 * Turns the flags and notes gathered during the downloads into warning lines, then ends the
 * process if chapters were written but none has a body. Both entry points read the run's vectors
 * without a lock, so they belong after the downloads have ended.
 */
#include "scrapers/run/report.h"

#include <algorithm>

#include "scrapers/run/catalogue.h"
#include "scrapers/run/chapter.h"
#include "utils/console.h"

namespace scrapers {

namespace {

// The chapters `pick` names, among those written.
template <typename Pick>
std::pair<int64_t, std::string> writtenWhere(const Run& run, Pick pick) {
    std::vector<char> picked(run.written.size());
    // `pick` sees an outcome only where the chapter was written, so flags left by a failed chapter
    // are not counted.
    for (size_t i = 0; i < picked.size(); ++i) picked[i] = run.written[i] && pick(run.outcomes[i]);
    return chapterNumbers(picked);
}

}  // namespace

void reportOnChapters(Run& run, bool catalogueCut) {
    auto [noContent, noContentList] = writtenWhere(run, [](char o) { return o & NoContent; });
    if (noContent > 0) utils::warn(utils::msg::ContentMissing, {noContent, std::string_view(noContentList)});
    auto [noTitle, noTitleList] = writtenWhere(run, [](char o) { return o & NoTitleElement; });
    if (noTitle > 0) utils::warn(utils::msg::TitleMissing, {noTitle, std::string_view(noTitleList)});
    if (!run.repeatedLinks.empty()) {
        // One flag per position: a position listed twice counts once, and the list's own order
        // does not matter.
        std::vector<char> picked(run.urls.size());
        for (size_t i : run.repeatedLinks) picked[i] = 1;
        auto [count, numbers] = chapterNumbers(picked);
        utils::warn(utils::msg::RepeatedLinks, {count, std::string_view(numbers)});
    }
    // A page without title and body is a page the selectors do not fit, not a body the cleaning emptied.
    auto [empty, emptyList] = writtenWhere(run, [](char o) { return o & (EmptyBody | EmptyParagraphs | EmptyContent); });
    if (empty > 0) {
        // A single chapter with EmptyParagraphs is enough to add the hint, once for the whole
        // line.
        const bool paragraphs = std::any_of(run.outcomes.begin(), run.outcomes.end(), [](char o) { return o & EmptyParagraphs; });
        std::string line = utils::format(utils::msg::EmptyBodies, {empty, std::string_view(emptyList)});
        if (paragraphs) line += utils::msg::EmptyBodiesParagraphs;
        utils::warn(line);
    }
    if (!run.keptOld.empty()) {
        std::vector<char> picked(run.urls.size());
        for (int64_t id : run.keptOld) picked[static_cast<size_t>(id)] = 1;
        auto [count, numbers] = chapterNumbers(picked);
        utils::warn(utils::msg::KeptOld, {count, std::string_view(numbers)});
    }
    if (catalogueCut) utils::warn(utils::msg::CataloguePagesCut, {static_cast<int64_t>(maxCataloguePages)});
    // Ids are positions from zero, so id 0 is shown as chapter 1.
    for (const ChapterNote& n : run.pagesCut)
        utils::warn(utils::msg::ChapterPagesCut,
                    {n.id + 1, static_cast<int64_t>(maxPagesPerChapter), std::string_view(n.url)});
    // Notes are recorded as attempts end, so their order can vary with several threads. Sorting
    // makes the ten printed below the earliest chapters, and is why `run` is not const.
    std::sort(run.continuationsGone.begin(), run.continuationsGone.end(),
              [](const ChapterNote& a, const ChapterNote& b) { return a.id < b.id; });
    for (size_t k = 0; k < run.continuationsGone.size() && k < 10; ++k) {
        const ChapterNote& n = run.continuationsGone[k];
        utils::warn(utils::msg::ContinuationGone, {n.id + 1, std::string_view(n.why), std::string_view(n.url)});
    }
    // With 13 notes, ten are printed and this line reports the other 3; with exactly 10 it is
    // skipped.
    if (run.continuationsGone.size() > 10)
        utils::warn(utils::msg::ContinuationsMore, {static_cast<int64_t>(run.continuationsGone.size() - 10)});
}

void mustHaveText(const Run& run) {
    bool any = false, anyTitle = false;
    for (size_t i = 0; i < run.written.size(); ++i) {
        if (!run.written[i]) continue;
        // One body, or one chapter taken over, settles the verdict for the whole run.
        if (run.taken[i] || (run.outcomes[i] & HasBody)) return;
        any = true;
        anyTitle = anyTitle || !(run.outcomes[i] & NoTitle);
    }
    // With nothing written there is no text to judge, so the caller carries on.
    if (!any) return;
    // Outcomes 8, 8, 8 (all NoTitle) end here; 8, 8, 0 has one title and goes on to NoBodyText.
    if (!anyTitle) utils::fatal(utils::msg::NoChapterText);
    utils::fail(utils::msg::NoBodyText);
}

}  // namespace scrapers

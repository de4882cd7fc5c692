#include "scrapers/run/scraper.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>

#include "scrapers/book/book.h"
#include "scrapers/run/catalogue.h"
#include "scrapers/run/chapter.h"
#include "scrapers/config.h"
#include "scrapers/page/decode.h"
#include "scrapers/page/page.h"
#include "scrapers/run/pool.h"
#include "scrapers/run/run_state.h"
#include "utils/console.h"
#include "utils/pending_file.h"
#include "utils/utf8.h"

namespace scrapers {

int64_t Jump = 0;
int64_t Threads = defaultThreads;
int64_t Retry = defaultRetry;
bool Dry = false;

Request mustGetRq(std::string_view uri) {
    auto u = parseURL(uri);
    if (!u) utils::fatal(utils::msg::RequestBuildFailed);
    return requestFor(std::move(*u));
}

namespace {

std::optional<CatalogueRules> catalogueRulesOfRun;
std::optional<ChapterRules> chapterRulesOfRun;

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One word: leading blanks skipped, ended by white space, the end of the line or of the input.
std::string readWord() {
    std::string word;
    char ch;
    bool started = false;
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, &ch, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || ch == '\n') break;
        bool space = ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f';
        if (space) {
            if (started) break;
            continue;
        }
        started = true;
        word += ch;
    }
    return word;
}

// The extended-mode question: true when chapter links are joined to the catalogue's own path.
bool askExtended(const std::string& firstLink) {
    utils::yellow(utils::msg::ExtendedQuestion, {std::string_view(utils::escapeControls(firstLink))});
    std::string answer = readWord();
    if (answer == "y") return true;
    if (answer != "n") utils::brightRed(utils::msg::InvalidAnswer);
    return false;
}

// The base URL chapter links are joined to: the site root, or the catalogue's own URL in extended mode.
URL baseURL(URL catalogue, bool extended) {
    if (!extended) {
        catalogue.path.clear();
        catalogue.rawPath.clear();
    }
    basic = urlString(catalogue);
    return *parseURL(basic);
}

// With resume: the chapters an earlier run wrote completely for the same URL at the same place, marked
// written; the state file starts again with them.
void takeEarlierChunks(RunContext& run, ChunkDir& chunks, const std::vector<ChapterLink>& links,
                       std::vector<char>& earlier) {
    std::map<int64_t, std::string> state = chunks.readState();
    std::map<int64_t, std::string> kept;
    for (size_t i = 0; i < links.size(); ++i) {
        auto found = state.find(static_cast<int64_t>(i) + 1);
        if (found == state.end() || found->second != urlString(links[i].url)) continue;
        kept.insert(*found);
        earlier[i] = 1;
        run.written[i] = 1;
    }
    run.resume = chunks.startState(kept);
}

// How many chapters `pick` names, and the chunk numbers of the first ten ("5、9、12", "…" after more).
template <typename Pick>
std::pair<int64_t, std::string> chapterNumbers(size_t chapters, Pick pick) {
    int64_t count = 0;
    std::string numbers;
    for (size_t i = 0; i < chapters; ++i) {
        if (!pick(i)) continue;
        if (++count <= 10) numbers += (count > 1 ? "、" : "") + std::to_string(i + 1);
    }
    if (count > 10) numbers += "…";
    return {count, numbers};
}

// One line for the chapters a failed run leaves to the next one.
void reportMissing(const std::vector<char>& written) {
    auto [count, numbers] = chapterNumbers(written.size(), [&](size_t i) { return !written[i]; });
    if (count > 0) utils::yellow(utils::msg::ChaptersMissing, {count, std::string_view(numbers)});
}

// One worker per link, at most Threads at once, started in catalogue order; returns when all finished.
// Chapters taken from an earlier run count as finished at once.
void downloadAll(RunContext& run, const std::vector<ChapterLink>& links, const std::vector<char>& earlier) {
    const auto count = static_cast<int64_t>(links.size());
    Pool pool(static_cast<size_t>(std::min<int64_t>(Threads, std::max<int64_t>(count, 1))));
    const int64_t retry = Retry;
    for (int64_t i = 0; i < count; ++i) {
        if (earlier[static_cast<size_t>(i)]) {
            bar->AddAndShow(1);
            continue;
        }
        wg.add(1);
        max.take();
        pool.submit([&run, i, &url = links[static_cast<size_t>(i)].url, retry] { fetchContent(run, i, url, retry); });
    }
    wg.wait();
}

// One line for all chapters whose body came out empty from a content element that holds text.
void reportEmptyBodies(const std::vector<char>& emptyBodies) {
    // A page without title and body is a page the selectors do not fit, not a body the cleaning emptied.
    auto [count, numbers] = chapterNumbers(emptyBodies.size(), [&](size_t i) {
        return emptyBodies[i] == EmptyBody || emptyBodies[i] == EmptyParagraphs;
    });
    if (count == 0) return;
    const bool paragraphs = std::find(emptyBodies.begin(), emptyBodies.end(), EmptyParagraphs) != emptyBodies.end();
    std::string line = utils::format(utils::msg::EmptyBodies, {count, std::string_view(numbers)});
    if (paragraphs) line += utils::msg::EmptyBodiesParagraphs;
    utils::yellow(line);
}

void mustAssemble(const ChunkDir& chunks, const std::string& title, int64_t count, const std::vector<char>& written) {
    AssemblyResult r = assemble(chunks, title, count, Jump, written);
    if (r.outcome != Assembly::Done) chunks.removeIfMadeAndEmpty();
    switch (r.outcome) {
        case Assembly::Done: return;
        case Assembly::CreateFailed: utils::fatal(utils::msg::CreateFileFailed, {std::string_view(r.detail)});
        case Assembly::ChunkMissing: utils::fatal(utils::msg::ChunkMissing, {r.chunk});
        case Assembly::WriteFailed: utils::fatal(utils::msg::WriteFailed, {std::string_view(r.detail)});
    }
}

// Chapters were written, and not one of them had a title or a body: the selectors do not fit the
// site, and a book of empty lines must not replace a good one.
bool nothingRead(const RunContext& run) {
    bool any = false;
    for (size_t i = 0; i < run.written.size(); ++i) {
        if (!run.written[i]) continue;
        if (run.emptyBodies[i] != NoTitleNoBody) return false;
        any = true;
    }
    return any;
}

}  // namespace

void InitRules() {
    std::string err;
    chapterRulesOfRun = chapterRules(*c, err);
    if (chapterRulesOfRun) catalogueRulesOfRun = catalogueRules(*c, err);
    if (!catalogueRulesOfRun) utils::fatal(err);
}

void Scrape(const std::string& meta) {
    if (Threads < 1) utils::fatal(utils::msg::BadThreads, {Threads});
    tmp = "chunks";
    utils::removeStalePendingFiles();
    max.reset(Threads);
    wg.count = 0;
    Clock::time_point start = Clock::now();

    const Request catalogueRq = mustGetRq(meta);
    // Only the title and the links outlive the catalogue: pages and trees go before the downloads.
    FetchedCatalogue catalogue = fetchCatalogue(catalogueRq, *catalogueRulesOfRun);

    // No links at all is a selector that does not fit the site: an empty book must not replace a good one.
    auto mustHaveLinks = [](const ChapterList& list) {
        if (list.links.empty()) utils::fatal(utils::msg::NoChapterLinks);
    };
    bool ex = false;
    if (c->Book.Links == LinkMode::Join) {
        // The question shows the first link of the list as it would be without extended mode.
        ChapterList asked = chapterList(catalogue.pages, baseURL(catalogueRq.url, false), c->Book);
        mustHaveLinks(asked);
        ex = askExtended(asked.links[0].href);
    }
    ChapterList list = chapterList(catalogue.pages, baseURL(catalogueRq.url, ex), c->Book);
    catalogue.pages.clear();
    if (list.leftOut > 0) utils::yellow(utils::msg::LinksLeftOut, {list.leftOut});
    mustHaveLinks(list);
    // Made only now that there is something to download: a run that fails before leaves no directory.
    ChunkDir chunks(tmp);
    const auto count = static_cast<int64_t>(list.links.size());
    bar = utils::NewBar(static_cast<int32_t>(count), 50);

    RunContext run{&chunks, false, parseURL(basic).value(), *chapterRulesOfRun, {}, std::vector<char>(list.links.size(), 0),
                   std::vector<char>(list.links.size(), BodyFine)};
    if (!c->Chapter.Next.empty())
        for (const ChapterLink& link : list.links) run.chapterURLs.insert(urlString(link.url));

    std::vector<char> earlier(list.links.size(), 0);
    if (c->Resume) takeEarlierChunks(run, chunks, list.links, earlier);
    downloadAll(run, list.links, earlier);
    utils::green(utils::msg::Downloaded, {secondsSince(start)});
    if (c->Resume) reportMissing(run.written);

    if (nothingRead(run)) utils::fatal(utils::msg::NoChapterText);

    Clock::time_point assembly = Clock::now();
    if (titleRenamed(catalogue.title)) utils::yellow(utils::msg::TitleRenamed, {std::string_view(bookFileName(catalogue.title))});
    mustAssemble(chunks, catalogue.title, count, run.written);
    // The text book is complete before the EPUB is tried; a failed EPUB keeps the chunks, as any failed
    // assembly does.
    std::string err;
    if (c->Output.Epub && !writeEpubBook(chunks, catalogue.title, meta, count, Jump, &err))
        utils::fatal(utils::msg::WriteFailed, {std::string_view(err)});
    if (!Dry && !chunks.removeWritten(run.written)) utils::red(utils::msg::CleanupFailed);
    utils::brightGreen(utils::msg::Finished, {secondsSince(assembly)});
    reportEmptyBodies(run.emptyBodies);
}

}  // namespace scrapers

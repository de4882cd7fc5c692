#include "scrapers/run/scraper.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "scrapers/book/book.h"
#include "scrapers/book/epub.h"
#include "scrapers/config.h"
#include "scrapers/page/decode.h"
#include "scrapers/page/page.h"
#include "scrapers/run/catalogue.h"
#include "scrapers/run/chapter.h"
#include "scrapers/run/dispatch.h"
#include "scrapers/run/run_state.h"
#include "utils/console.h"
#include "utils/pending_file.h"
#include "utils/signals.h"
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
    utils::yellow(utils::msg::ExtendedQuestion, {std::string_view(utils::excerpt(firstLink))});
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

// A second run writing the same chunks would mix two books, or fail on each other's files.
void mustLock(RunLock& lock, const std::string& path, const std::string& what) {
    long holder = 0;
    if (lock.take(path, &holder) == RunLock::Outcome::Busy)
        utils::fail(utils::msg::RunLocked, {std::string_view(utils::excerpt(what)), static_cast<int64_t>(holder)});
}

// With resume each book keeps its chunks and state in a folder of its own, kept from run to run: the
// folder made, locked, and what an earlier run of the same catalogue left in it.
std::optional<BookState> openBookFolder(const std::string& title, const std::string& catalogueKey,
                                        std::unique_ptr<ChunkDir>& chunks, RunLock& lock) {
    tmp = "chunks/" + bookFileName(title, "");
    chunks = std::make_unique<ChunkDir>(tmp);
    mustLock(lock, tmp + "/.lock", tmp);
    std::string why;
    std::optional<BookState> earlier = chunks->readState(&why);
    if (!why.empty())
        utils::warn(utils::msg::StateUnreadable,
                    {std::string_view(utils::excerpt(tmp + "/state.tsv")), std::string_view(why)});
    // The state of another catalogue under the same title is not this book's.
    if (earlier && earlier->catalogue != catalogueKey) earlier.reset();
    return earlier;
}

// With resume: the chapters an earlier run wrote completely for the same page at the same place, marked
// written; the state file starts again with them (in `state`), and with this run's catalogue and answer.
int64_t takeEarlierChunks(RunContext& run, ChunkDir& chunks, const std::optional<BookState>& earlier, BookState& state,
                          std::vector<char>& taken) {
    int64_t count = 0;
    for (size_t i = 0; earlier && i < run.urls.size(); ++i) {
        auto found = earlier->chunks.find(static_cast<int64_t>(i) + 1);
        if (found == earlier->chunks.end()) continue;
        std::optional<URL> u = parseURL(run.urls[i]);
        if (!u || found->second.page != samePageKey(*u)) continue;
        state.chunks.insert(*found);
        taken[i] = run.written[i] = 1;
        run.outcomes[i] = HasBody;
        run.titleBytes[i] = static_cast<int64_t>(found->second.titleBytes);
        ++count;
    }
    std::string why;
    run.resume = chunks.startState(state, &why);
    if (!run.resume)
        utils::warn(utils::msg::StateUnreadable, {std::string_view(utils::excerpt(chunks.path() + "/state.tsv")),
                                                  std::string_view(why)});
    return count;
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

// The chapters a failed run leaves: with resume, one line for the next run; without it, how resume
// would have helped. Only chapters the book needs count.
void reportMissing(const RunContext& run, bool resume) {
    if (resume) {
        auto [count, numbers] = chapterNumbers(run.written.size(), [&](size_t i) { return !run.written[i]; });
        if (count > 0) utils::yellow(utils::msg::ChaptersMissing, {count, std::string_view(numbers)});
        return;
    }
    int64_t missing = 0;
    for (size_t i = 0; i < run.written.size(); ++i)
        if (!run.written[i] && static_cast<int64_t>(i) >= Jump) ++missing;
    if (missing > 0) utils::complain(utils::msg::MissingHint, {missing});
}

// Lines for what the run met on the way: content elements not found, bodies that came out empty, pages
// a limit cut off, continuation pages that are gone.
void reportOnChapters(RunContext& run, bool catalogueCut) {
    auto [noContent, noContentList] =
        chapterNumbers(run.outcomes.size(), [&](size_t i) { return run.written[i] && (run.outcomes[i] & NoContent); });
    if (noContent > 0) utils::warn(utils::msg::ContentMissing, {noContent, std::string_view(noContentList)});
    // A page without title and body is a page the selectors do not fit, not a body the cleaning emptied.
    auto [empty, emptyList] = chapterNumbers(run.outcomes.size(), [&](size_t i) {
        return run.written[i] && (run.outcomes[i] & (EmptyBody | EmptyParagraphs | EmptyContent));
    });
    if (empty > 0) {
        const bool paragraphs = std::any_of(run.outcomes.begin(), run.outcomes.end(), [](char o) { return o & EmptyParagraphs; });
        std::string line = utils::format(utils::msg::EmptyBodies, {empty, std::string_view(emptyList)});
        if (paragraphs) line += utils::msg::EmptyBodiesParagraphs;
        utils::warn(line);
    }
    if (catalogueCut) utils::warn(utils::msg::CataloguePagesCut, {static_cast<int64_t>(maxCataloguePages)});
    std::lock_guard lock(run.mu);
    for (const RunContext::Note& n : run.pagesCut)
        utils::warn(utils::msg::ChapterPagesCut,
                    {n.id + 1, static_cast<int64_t>(maxPagesPerChapter), std::string_view(n.url)});
    std::sort(run.continuationsGone.begin(), run.continuationsGone.end(),
              [](const RunContext::Note& a, const RunContext::Note& b) { return a.id < b.id; });
    for (size_t k = 0; k < run.continuationsGone.size() && k < 10; ++k) {
        const RunContext::Note& n = run.continuationsGone[k];
        utils::warn(utils::msg::ContinuationGone, {n.id + 1, std::string_view(n.why), std::string_view(n.url)});
    }
    if (run.continuationsGone.size() > 10)
        utils::warn(utils::msg::ContinuationsMore, {static_cast<int64_t>(run.continuationsGone.size() - 10)});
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

// Chapters were written, and not one of them had a body (or, worse, a title either): the selectors do
// not fit the site, and a book of titles or empty lines must not replace a good one. Chapters taken
// from an earlier run had what it took then.
void mustHaveText(const RunContext& run, const std::vector<char>& taken) {
    bool any = false, anyTitle = false;
    for (size_t i = 0; i < run.written.size(); ++i) {
        if (!run.written[i]) continue;
        if (taken[i] || (run.outcomes[i] & HasBody)) return;
        any = true;
        anyTitle = anyTitle || !(run.outcomes[i] & NoTitle);
    }
    if (!any) return;
    if (!anyTitle) utils::fatal(utils::msg::NoChapterText);
    utils::fail(utils::msg::NoBodyText);
}

// The note for an interrupted download: what is safe in the chunk directory, and what a rerun does.
void noteForInterrupt(const RunContext& run, const std::string& dir, bool resume) {
    const std::string after = resume ? " 章已完整保存在 " + dir + "/，再次运行将只下载其余的章节\n"
                                     : " 章已完整保存在 " + dir +
                                           "/；未设置 resume，再次运行将重新下载全部章节（在 mjf.yml 中设置 resume: "
                                           "true，下次中断后再次运行就只需下载其余的章节）\n";
    utils::setInterruptNote("\n已中断：", &run.complete, after);
}

}  // namespace

void InitRules() {
    std::string err;
    std::vector<std::string> warnings;
    chapterRulesOfRun = chapterRules(*c, err, warnings);
    if (chapterRulesOfRun) catalogueRulesOfRun = catalogueRules(*c, err, warnings);
    if (!catalogueRulesOfRun) utils::fatal(err);
    for (const std::string& w : warnings) utils::warn(w);
}

void Scrape(const std::string& meta) {
    if (Threads < 1) utils::fatal(utils::msg::BadThreads, {Threads});
    tmp = "chunks";
    utils::removeStalePendingFiles();
    max.reset(Threads);
    wg.count = 0;
    Clock::time_point start = Clock::now();

    const Request catalogueRq = mustGetRq(meta);
    // Without resume every book of the directory shares "chunks": one run at a time there.
    RunLock lock;
    if (!c->Resume) mustLock(lock, ".mjf.lock", tmp);
    // Only the title, the links and the facts outlive the catalogue: pages and trees go before the downloads.
    FetchedCatalogue catalogue = fetchCatalogue(catalogueRq, *catalogueRulesOfRun);
    const std::string title = c->Book.Title.empty() ? catalogue.title : c->Book.Title;
    const std::string catalogueKey = samePageKey(catalogueRq.url);

    std::unique_ptr<ChunkDir> chunks;
    std::optional<BookState> earlier;
    if (c->Resume) earlier = openBookFolder(title, catalogueKey, chunks, lock);

    // No links at all is a selector that does not fit the site: an empty book must not replace a good one.
    auto mustHaveLinks = [](const ChapterList& list) {
        if (list.urls.empty()) utils::fatal(utils::msg::NoChapterLinks);
    };
    bool ex = false;
    std::string answer;
    if (c->Book.Links == LinkMode::Join) {
        if (earlier && (earlier->answer == "y" || earlier->answer == "n")) {
            // The answer given for this catalogue before: an update asks nothing.
            ex = earlier->answer == "y";
        } else {
            // The question shows the first link of the list as it would be without extended mode.
            ChapterList asked = chapterList(catalogue.pages, baseURL(catalogueRq.url, false), c->Book);
            mustHaveLinks(asked);
            ex = askExtended(asked.firstHref);
        }
        answer = ex ? "y" : "n";
    }
    ChapterList list = chapterList(catalogue.pages, baseURL(catalogueRq.url, ex), c->Book);
    std::vector<LinkPage>().swap(catalogue.pages);
    if (list.leftOut > 0) utils::yellow(utils::msg::LinksLeftOut, {list.leftOut});
    mustHaveLinks(list);
    if (!chunks) {
        // Made only now that there is something to download: a run that fails before leaves no directory.
        chunks = std::make_unique<ChunkDir>(tmp);
        chunks->removeStaleState();
    }
    const auto count = static_cast<int64_t>(list.urls.size());
    bar = utils::NewBar(static_cast<int32_t>(count), 50);

    RunContext run;
    run.chunks = chunks.get();
    run.rules = &*chapterRulesOfRun;
    run.urls = std::move(list.urls);
    run.written.assign(run.urls.size(), 0);
    run.outcomes.assign(run.urls.size(), 0);
    run.titleBytes.assign(run.urls.size(), -1);
    if (!c->Chapter.Next.empty()) {
        for (const std::string& u : run.urls)
            if (std::optional<URL> parsed = parseURL(u)) run.chapterPages.insert(samePageKey(*parsed));
        run.cataloguePages = std::move(catalogue.pageKeys);
    }

    std::vector<char> taken(run.urls.size(), 0);
    BookState state{catalogueKey, answer, {}};
    if (c->Resume) {
        const int64_t reused = takeEarlierChunks(run, *chunks, earlier, state, taken);
        run.complete = reused;
        utils::yellow(utils::msg::Reusing, {reused, count - reused});
    }
    noteForInterrupt(run, tmp, c->Resume);
    Downloads downloads = downloadChapters(run, taken, Threads, Retry);
    utils::clearInterruptNote();
    utils::green(utils::msg::Downloaded, {secondsSince(start)});
    // Chapters missing because the links are wrong are no matter for a rerun with the same answer, and
    // that answer is not one to keep: the next run asks again.
    if (downloads.stoppedEarly) {
        utils::complain(utils::msg::EarlyEnd, {downloads.watched, std::string_view(statusText(downloads.status))});
        if (run.resume) {
            state.answer.clear();
            std::string why;
            (void)chunks->startState(state, &why);
        }
    } else {
        reportMissing(run, c->Resume);
    }
    reportOnChapters(run, catalogue.cut);
    mustHaveText(run, taken);

    Clock::time_point assembly = Clock::now();
    if (titleRenamed(title)) utils::warn(utils::msg::TitleRenamed, {std::string_view(bookFileName(title))});
    mustAssemble(*chunks, title, count, run.written);
    // The text book is complete before the EPUB is tried; a failed EPUB keeps the chunks, as any failed
    // assembly does.
    if (c->Output.Epub) {
        EpubBook book{title, publicURL(catalogueRq.url), {}, catalogue.facts.author, catalogue.facts.intro,
                      catalogue.facts.lang, {}};
        if (!catalogue.facts.cover.empty()) book.cover = fetchCover(catalogue.facts.cover);
        std::string err;
        if (!writeEpubBook(*chunks, std::move(book), count, Jump, run.titleBytes, &err))
            utils::fatal(utils::msg::WriteFailed, {std::string_view(err)});
    }
    // With resume the chunks are the book's cache, kept for the next update.
    if (!Dry && !c->Resume && !chunks->removeWritten(run.written)) utils::red(utils::msg::CleanupFailed);
    utils::brightGreen(utils::msg::Finished, {secondsSince(assembly)});
}

}  // namespace scrapers

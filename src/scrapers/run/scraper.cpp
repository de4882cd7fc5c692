#include "scrapers/run/scraper.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "scrapers/book/book.h"
#include "scrapers/book/store.h"
#include "scrapers/book/epub.h"
#include "scrapers/config.h"
#include "scrapers/page/decode.h"
#include "scrapers/page/page.h"
#include "scrapers/run/catalogue.h"
#include "scrapers/run/chapter.h"
#include "scrapers/run/dispatch.h"
#include "scrapers/run/report.h"
#include "scrapers/run/run.h"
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

// The run as it starts: the download settings and the rules.
void startRun(Run& run, const Rules& rules) {
    if (Threads < 1) utils::fatal(utils::msg::BadThreads, {Threads});
    run.jump = Jump;
    run.threads = Threads;
    run.retry = Retry;
    run.dry = Dry;
    run.recheck = c->Recheck;
    run.rules = &rules.chapter;
    utils::removeStalePendingFiles();
}

// The base URL chapter links are joined to: the site root, or the catalogue's own URL in extended mode.
URL baseURL(Run& run, URL catalogue, bool extended) {
    if (!extended) {
        catalogue.path.clear();
        catalogue.rawPath.clear();
    }
    run.basic = urlString(catalogue);
    return *parseURL(run.basic);
}

// No links at all is a selector that does not fit the site, or the URL of a chapter given for the
// catalogue's: an empty book must not replace a good one.
void mustHaveLinks(const ChapterList& list, const FetchedCatalogue& catalogue) {
    if (!list.urls.empty()) return;
    if (catalogue.looksLikeChapter) utils::fatal(utils::msg::ChapterNotCatalogue);
    utils::warn(utils::msg::LayoutHint, {std::string_view(utils::shellQuoted(utils::excerpt(publicURL(catalogue.url))))});
    utils::fatal(utils::msg::NoChapterLinks);
}

// The book's chapters: the links joined as the answer to the question says (asked unless the links are
// resolved or the answer for this catalogue is remembered), or resolved. `answer` is the answer as a
// state file keeps it: "y", "n", or empty where no question applies.
ChapterList listChapters(Run& run, const FetchedCatalogue& catalogue, const ChunkStore& store, std::string& answer) {
    const std::vector<LinkPage>& pages = catalogue.pages;
    bool ex = false;
    if (c->Book.Links == LinkMode::Join) {
        if (std::optional<bool> remembered = store.rememberedAnswer()) {
            ex = *remembered;
        } else {
            // The question shows the first link of the list as it would be without extended mode.
            ChapterList asked = chapterList(pages, baseURL(run, catalogue.url, false), c->Book);
            mustHaveLinks(asked, catalogue);
            ex = askExtended(asked.firstHref);
        }
        answer.assign(1, ex ? 'y' : 'n');
    }
    ChapterList list = chapterList(pages, baseURL(run, catalogue.url, ex), c->Book);
    if (list.leftOut > 0) utils::yellow(utils::msg::LinksLeftOut, {list.leftOut});
    mustHaveLinks(list, catalogue);
    return list;
}

// With chapters that go on over pages: the pages a continuation must not run into.
void fenceContinuations(Run& run, FetchedCatalogue& catalogue) {
    if (c->Chapter.Next.empty()) return;
    for (const std::string& u : run.urls)
        if (std::optional<URL> parsed = parseURL(u)) run.chapterPages.insert(samePageKey(*parsed));
    run.cataloguePages = std::move(catalogue.pageKeys);
}

// The downloads, with the note an interruption leaves for the reader.
Downloads download(Run& run, const ChunkStore& store) {
    utils::setInterruptNote("\n已中断：", &run.complete, store.afterInterrupt());
    Downloads downloads = downloadChapters(run);
    utils::clearInterruptNote();
    return downloads;
}

// What the downloads came to, before anything is assembled.
void reportDownloads(Run& run, const Downloads& downloads, ChunkStore& store, bool catalogueCut) {
    // Chapters missing because the links are wrong are no matter for a rerun with the same answer, and
    // that answer is not one to keep: the next run asks again.
    if (downloads.stoppedEarly) {
        store.forgetAnswer();
        if (downloads.unfit) {
            store.dir().removeIfMadeAndEmpty();
            utils::fatal(utils::msg::NoChapterText);
        }
        utils::complain(utils::msg::EarlyEnd, {downloads.watched, std::string_view(statusText(downloads.status))});
    } else {
        store.reportMissing(run.written, run.jump);
    }
    reportOnChapters(run, catalogueCut);
    mustHaveText(run);
}

void mustAssemble(const Run& run, const ChunkDir& chunks, const std::string& path) {
    AssemblyResult r = assemble(chunks, path, static_cast<int64_t>(run.urls.size()), run.jump, run.written);
    if (r.outcome != Assembly::Done) chunks.removeIfMadeAndEmpty();
    switch (r.outcome) {
        case Assembly::Done: return;
        case Assembly::CreateFailed: utils::fatal(utils::msg::CreateFileFailed, {std::string_view(r.detail)});
        case Assembly::ChunkMissing: utils::fatal(utils::msg::ChunkMissing, {r.chunk});
        case Assembly::WriteFailed: utils::fatal(utils::msg::WriteFailed, {std::string_view(r.detail)});
    }
}

// The text book, then the EPUB when asked for: the text is complete before the EPUB is tried, and a
// failed EPUB keeps the chunks, as any failed assembly does.
void writeBook(const Run& run, ChunkStore& store, const std::string& title, const FetchedCatalogue& catalogue,
               const URL& catalogueURL) {
    const std::string text = store.bookFile(".txt");
    if (titleRenamed(title)) utils::warn(utils::msg::TitleRenamed, {std::string_view(text)});
    mustAssemble(run, store.dir(), text);
    store.markBookFile(text);
    if (!c->Output.Epub) return;
    const BookFacts& facts = catalogue.facts;
    const std::string& lang = c->Output.Language.empty() ? facts.lang : c->Output.Language;
    EpubBook book{title, publicURL(catalogueURL), {}, facts.author, facts.intro, lang, {}};
    if (!facts.cover.empty()) book.cover = fetchCover(facts.cover);
    std::string err;
    const std::string epub = store.bookFile(".epub");
    if (!writeEpubBook(store.dir(), std::move(book), epub, static_cast<int64_t>(run.urls.size()), run.jump,
                       run.titleBytes, &err))
        utils::fatal(utils::msg::WriteFailed, {std::string_view(err)});
    store.markBookFile(epub);
}

}  // namespace

Rules mustCompileRules() {
    std::string err;
    std::vector<std::string> warnings;
    std::optional<ChapterRules> chapter = chapterRules(*c, err, warnings);
    std::optional<CatalogueRules> catalogue;
    if (chapter) catalogue = catalogueRules(*c, err, warnings);
    if (!catalogue) utils::fatal(err);
    if (!c->Output.Language.empty() && !plausibleLanguage(c->Output.Language))
        utils::fatal(utils::msg::BadConfigValue, {std::string_view("output.language"),
                                                  std::string_view("应为语言标签，如 zh-Hans、zh-Hant 或 zh-TW")});
    for (const std::string& w : warnings) utils::warn(w);
    return {std::move(*catalogue), std::move(*chapter)};
}

void Scrape(const std::string& meta, const Rules& rules) {
    Run run;
    startRun(run, rules);
    const Clock::time_point start = Clock::now();
    const Request catalogueRq = mustGetRq(meta);
    ChunkStore store(c->Resume);
    store.mustLockShared();
    // Only the title, the links and the facts outlive the catalogue: pages and trees go before the downloads.
    FetchedCatalogue catalogue = fetchCatalogue(catalogueRq, rules.catalogue);
    const std::string title = c->Book.Title.empty() ? catalogue.title : c->Book.Title;
    store.mustOpenBook(title, samePageKey(catalogueRq.url));
    std::string answer;
    ChapterList list = listChapters(run, catalogue, store, answer);
    std::vector<LinkPage>().swap(catalogue.pages);
    prepareChapters(run, store, std::move(list.urls), answer);
    run.repeatedLinks = std::move(list.repeated);
    fenceContinuations(run, catalogue);
    const Downloads downloads = download(run, store);
    utils::green(utils::msg::Downloaded, {secondsSince(start)});
    reportDownloads(run, downloads, store, catalogue.cut);

    const Clock::time_point assembly = Clock::now();
    writeBook(run, store, title, catalogue, catalogueRq.url);
    if (!store.cleanUp(run.written, run.dry)) utils::red(utils::msg::CleanupFailed);
    utils::brightGreen(utils::msg::Finished, {secondsSince(assembly)});
}

}  // namespace scrapers

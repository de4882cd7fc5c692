/*
 * Turns a catalogue URL into a book on disk in one fixed sequence. Scrape resets the shared
 * counters, fetches the catalogue, asks how links are to be joined, downloads the chapters through
 * a pool, then assembles the chunks and removes them. The workers share one RunContext, whose
 * written flags go on to the assembly. A step that cannot go on calls utils::fatal, which never
 * returns, so later steps rely on the earlier results without checking again.
 */
#include "scrapers/scraper.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "scrapers/book.h"
#include "scrapers/chapter.h"
#include "scrapers/config.h"
#include "scrapers/decode.h"
#include "scrapers/page.h"
#include "scrapers/pool.h"
#include "scrapers/run_state.h"
#include "utils/console.h"

namespace scrapers {

int64_t Jump = 0;
int64_t Threads = defaultThreads;
int64_t Retry = defaultRetry;
// When true, Scrape leaves the chunk directory in place after the assembly.
bool Dry = false;

Request mustGetRq(std::string_view uri) {
    auto u = parseURL(uri);
    if (!u) utils::fatal(utils::msg::RequestBuildFailed);
    return requestFor(std::move(*u));
}

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps the durations right when the system time is changed during a run.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One word: leading blanks skipped, ended by white space, the end of the line or of the input.
std::string readWord() {
    std::string word;
    char ch;
    bool started = false;
    for (;;) {
        // Reading one byte at a time, without a buffer, leaves what follows the word in standard
        // input: "y n" returns "y" and keeps "n" unread. A signal only repeats the read, while end
        // of input or an error returns what was collected, possibly nothing.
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

// The catalogue page fetched and read; the process ends when it cannot be.
Catalogue fetchCatalogue(const Request& rq) {
    std::string err;
    std::optional<Response> resp = client->send(rq, &err);
    // A reply with a status other than 200 carries no error text, so the message shows "<nil>";
    // only a missing reply shows err.
    if (!resp || resp->status != 200)
        utils::fatal(utils::msg::CatalogueFailed, {resp ? utils::ErrorValue{} : utils::errorOf(err)});
    if (resp->readError) utils::fatal(utils::msg::CatalogueFailed, {utils::errorOf(*resp->readError)});
    applyCharsetRule(resp->body);
    std::optional<Catalogue> catalogue =
        readCatalogue(resp->body, utf, {compileSelector(c->Book.Name), compileSelector(c->Book.ContentList)});
    if (!catalogue)
        utils::fatal(utils::msg::CatalogueFailed, {utils::errorOf("the catalogue page could not be parsed")});
    return std::move(*catalogue);
}

// The extended-mode question: true when chapter links are joined to the catalogue's own path.
bool askExtended(const std::string& firstLink) {
    utils::yellow(utils::msg::ExtendedQuestion, {std::string_view(firstLink)});
    std::string answer = readWord();
    if (answer == "y") return true;
    // Only an exact "y" or "n" is accepted: "yes", "Y" or an empty line gets the message and
    // counts as no.
    if (answer != "n") utils::brightRed(utils::msg::InvalidAnswer);
    return false;
}

// One worker per link, at most Threads at once, started in catalogue order; returns when all finished.
void downloadAll(RunContext& run, const std::vector<std::string>& links) {
    const auto count = static_cast<int64_t>(links.size());
    // No more threads than links, and at least one: 16 Threads with 5 links give 5, with 0 links
    // 1.
    Pool pool(static_cast<size_t>(std::min<int64_t>(Threads, std::max<int64_t>(count, 1))));
    const int64_t retry = Retry;
    for (int64_t i = 0; i < count; ++i) {
        // Counted before the task is submitted, so that the wait below cannot see zero while work
        // is still to be handed over.
        wg.add(1);
        max.take();
        // The link is captured by reference, so links and run must outlive the tasks; i is copied
        // because the loop changes it.
        pool.submit([&run, i, &href = links[static_cast<size_t>(i)], retry] { fetchContent(run, i, href, retry); });
    }
    wg.wait();
}

void mustAssemble(const std::string& title, int64_t count, const std::vector<char>& written) {
    AssemblyResult r = assemble(tmp, title, count, Jump, written);
    // Each failure ends the process here, before Scrape reaches its clean-up, so the chunks stay
    // on disk.
    switch (r.outcome) {
        case Assembly::Done: return;
        case Assembly::CreateFailed: utils::fatal(utils::msg::CreateFileFailed);
        case Assembly::ChunkMissing: utils::fatal(utils::msg::ChunkMissing, {r.chunk});
        case Assembly::WriteFailed: utils::fatal(utils::msg::WriteFailed);
    }
}

}  // namespace

void Scrape(const std::string& meta) {
    if (Threads < 1) utils::fatal(utils::msg::BadThreads, {Threads});
    tmp = "chunks";
    std::error_code ec;
    std::filesystem::create_directories(tmp, ec);
    max.reset(Threads);
    wg.count = 0;
    // Taken before the catalogue request and the question, so the reported download time includes
    // the wait for the answer.
    Clock::time_point start = Clock::now();

    const Request catalogueRq = mustGetRq(meta);
    // Only the title and the links outlive the catalogue: page and tree go before the downloads.
    Catalogue catalogue = fetchCatalogue(catalogueRq);
    const auto count = static_cast<int64_t>(catalogue.links.size());
    bar = utils::NewBar(static_cast<int32_t>(count), 50);

    bool ex = askExtended(catalogue.links.empty() ? std::string() : catalogue.links[0]);
    URL u = catalogueRq.url;
    // Without extended mode only the path is dropped, in both its forms, so links are joined to
    // the site root.
    if (!ex) {
        u.path.clear();
        u.rawPath.clear();
    }
    basic = urlString(u);
    // One flag per link, all zero at first. As char, each is a separate object that different
    // threads may set, which the packed bits of vector<bool> would not allow.
    RunContext run{*parseURL(basic),
                   {compileSelector(c->Chapter.ChapterName), compileSelector(c->Chapter.Content)},
                   std::vector<char>(catalogue.links.size(), 0)};

    downloadAll(run, catalogue.links);
    utils::green(utils::msg::Downloaded, {secondsSince(start)});

    Clock::time_point assembly = Clock::now();
    mustAssemble(catalogue.title, count, run.written);
    if (!Dry) {
        // The error_code overload reports failure without throwing; the book is already assembled,
        // so a failed removal only prints a message.
        std::filesystem::remove_all(tmp, ec);
        if (ec) utils::red(utils::msg::CleanupFailed);
    }
    utils::brightGreen(utils::msg::Finished, {secondsSince(assembly)});
}

}  // namespace scrapers

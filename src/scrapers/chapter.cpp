/*
 * Turns one catalogue chapter into one chunk on disk. fetchContent runs the attempts: each calls
 * fetchChapter, which gets the first page through fetchPage and then follows the links that
 * continuation accepts, adding their bodies to the first. A failure on any page discards the whole
 * attempt, so a chunk is not written from part of a chapter because a later page failed. Workers
 * share `client`, RunContext and retryDelay.
 */
#include "scrapers/chapter.h"

#include <thread>

#include "scrapers/book.h"
#include "scrapers/client.h"
#include "scrapers/decode.h"
#include "scrapers/page.h"
#include "utils/console.h"
#include "utils/utf8.h"

namespace scrapers {

// Read without a lock, so change it only while no worker is running.
std::chrono::milliseconds retryDelay{5000};

namespace {

// One page of the chapter; nullopt, after the message of the failure when it has one, when the page
// could not be fetched or read.
std::optional<ChapterText> fetchPage(const RunContext& run, int64_t id, const Request& rq) {
    std::string err;
    std::optional<Response> resp = client->send(rq, &err);
    if (!resp || resp->status != 200) {
        utils::red(utils::msg::WillRetry, {id});
        return std::nullopt;
    }
    // A 200 answer can still have a body that broke off; counting it as a failure keeps truncated
    // text out of the chunk.
    if (resp->readError) {
        utils::red(utils::msg::ReadChunkFailed, {id, std::string_view(utils::escapeControls(*resp->readError))});
        return std::nullopt;
    }
    return readChapter(resp->body, utf, run.selectors);
}

// The page a chapter goes on in: on the same host, not a chapter of the catalogue, not fetched yet.
std::optional<URL> continuation(const RunContext& run, const URL& page, const std::string& href,
                                std::unordered_set<std::string>& fetched) {
    if (href.empty()) return std::nullopt;
    std::optional<URL> next = resolveReference(page, href);
    if (!next || hostName(*next) != hostName(page) || (next->scheme != "http" && next->scheme != "https"))
        return std::nullopt;
    // Without the fragment, "2.html#top" and "2.html" give the same key, so an anchor cannot make
    // a fetched page look new.
    next->hasFragment = false;
    next->fragment.clear();
    std::string key = urlString(*next);
    // The insert both tests and records the page, which is what ends a loop of pages linking to
    // each other.
    if (run.chapterURLs.contains(key) || !fetched.insert(key).second) return std::nullopt;
    return next;
}

// One attempt: the chapter's page and the pages it goes on in, their bodies joined by line feeds.
std::optional<ChapterText> fetchChapter(const RunContext& run, int64_t id, const Request& rq) {
    std::optional<ChapterText> chapter = fetchPage(run, id, rq);
    if (!chapter || chapter->next.empty()) return chapter;
    std::unordered_set<std::string> fetched{urlString(rq.url)};
    URL page = rq.url;
    std::string next = std::move(chapter->next);
    // Counting starts at 1 for the page already fetched: a limit of 3 allows two more. Reaching
    // the limit keeps what was joined so far.
    for (int pages = 1; pages < maxPagesPerChapter; ++pages) {
        std::optional<URL> u = continuation(run, page, next, fetched);
        if (!u) break;
        Request more = requestFor(*u);
        std::optional<ChapterText> part = fetchPage(run, id, more);
        if (!part) return std::nullopt;
        chapter->body += '\n';
        chapter->body += part->body;
        // A relative link must be resolved against the page it stands on, not the first one.
        page = std::move(*u);
        next = std::move(part->next);
    }
    return chapter;
}

}  // namespace

void fetchContent(RunContext& run, int64_t id, const URL& url, int64_t retry) {
    const Request rq = requestFor(url);
    // With `retry` 2 the attempts run at 2, 1 and 0, and -1 gives up; a negative start gives up
    // without fetching.
    for (;; --retry) {
        if (retry < 0) {
            utils::red(utils::msg::GaveUp, {id});
            finishChapter();
            return;
        }
        std::optional<ChapterText> chapter = fetchChapter(run, id, rq);
        if (!chapter) {
            std::this_thread::sleep_for(retryDelay);
            continue;
        }
        std::string err;
        // Positions count from 0 and chunks from 1. A failed write is not retried, since fetching
        // again would not mend the disk.
        if (!run.chunks->write(id + 1, chapter->title, chapter->body, &err)) {
            utils::red(utils::msg::CreateFileFailed, {std::string_view(err)});
            finishChapter();
            return;
        }
        // Marked only once the chunk is written, so a chapter given up leaves its flag untouched.
        if (id >= 0 && static_cast<size_t>(id) < run.written.size()) {
            run.written[static_cast<size_t>(id)] = 1;
            if (chapter->title.empty() && chapter->body.empty())
                run.emptyBodies[static_cast<size_t>(id)] = NoTitleNoBody;
            else if (chapter->body.empty() && chapter->contentHasText)
                run.emptyBodies[static_cast<size_t>(id)] = chapter->contentHasParagraphs ? EmptyParagraphs : EmptyBody;
        }
        finishChapter();
        return;
    }
}

}  // namespace scrapers

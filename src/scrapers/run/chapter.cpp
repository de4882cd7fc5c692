#include "scrapers/run/chapter.h"

#include <thread>

#include "scrapers/book/book.h"
#include "scrapers/net/client.h"
#include "scrapers/page/decode.h"
#include "scrapers/page/page.h"
#include "utils/console.h"
#include "utils/utf8.h"

namespace scrapers {

std::chrono::milliseconds retryDelay{5000};

namespace {

// One page of the chapter, or why there is none: then the message of the failure is printed when it has
// one, and `pause` is how long to wait before the next attempt.
struct PageAttempt {
    std::optional<ChapterText> chapter;
    std::chrono::milliseconds pause = retryDelay;
};

PageAttempt fetchPage(const RunContext& run, int64_t id, const Request& rq) {
    std::string err;
    std::optional<Response> resp = client->send(rq, &err);
    PageAttempt out;
    // A site that asked us to slow down decides the pause.
    if (resp && resp->throttleWait) out.pause = *resp->throttleWait;
    if (!resp || resp->status != 200) {
        utils::red(utils::msg::WillRetry, {id});
        return out;
    }
    if (resp->readError) {
        utils::red(utils::msg::ReadChunkFailed, {id, std::string_view(utils::escapeControls(*resp->readError))});
        return out;
    }
    out.chapter = readChapter({resp->body, resp->contentType}, utf, run.selectors);
    if (out.chapter && out.chapter->throttled) {
        // The "too fast" page in place of the chapter is a failed attempt, never the chapter; with
        // backoff it holds the host as a 429 would.
        utils::red(utils::msg::WillRetry, {id});
        out.chapter.reset();
        if (client->backoff) out.pause = client->backoff->onThrottled(hostName(rq.url));
    }
    return out;
}

// The page a chapter goes on in: on the same host, not a chapter of the catalogue, not fetched yet.
std::optional<URL> continuation(const RunContext& run, const URL& page, const std::string& href,
                                std::unordered_set<std::string>& fetched) {
    if (href.empty()) return std::nullopt;
    std::optional<URL> next = linkOnSite(page, href, page);
    if (!next) return std::nullopt;
    std::string key = urlString(*next);
    if (run.chapterURLs.contains(key) || !fetched.insert(key).second) return std::nullopt;
    return next;
}

// One attempt: the chapter's page and the pages it goes on in, their bodies joined by line feeds.
PageAttempt fetchChapter(const RunContext& run, int64_t id, const Request& rq) {
    PageAttempt first = fetchPage(run, id, rq);
    if (!first.chapter || first.chapter->next.empty()) return first;
    ChapterText& chapter = *first.chapter;
    std::unordered_set<std::string> fetched{urlString(rq.url)};
    URL page = rq.url;
    std::string next = std::move(chapter.next);
    for (int pages = 1; pages < maxPagesPerChapter; ++pages) {
        std::optional<URL> u = continuation(run, page, next, fetched);
        if (!u) break;
        PageAttempt part = fetchPage(run, id, requestFor(*u));
        if (!part.chapter) return part;
        chapter.body += '\n';
        chapter.body += part.chapter->body;
        page = std::move(*u);
        next = std::move(part.chapter->next);
    }
    return first;
}

}  // namespace

void fetchContent(RunContext& run, int64_t id, const URL& url, int64_t retry) {
    const Request rq = requestFor(url);
    for (;; --retry) {
        if (retry < 0) {
            utils::red(utils::msg::GaveUp, {id});
            finishChapter();
            return;
        }
        PageAttempt attempt = fetchChapter(run, id, rq);
        if (!attempt.chapter) {
            std::this_thread::sleep_for(attempt.pause);
            continue;
        }
        const ChapterText& chapter = *attempt.chapter;
        std::string err;
        if (!run.chunks->write(id + 1, chapter.title, chapter.body, &err)) {
            utils::red(utils::msg::CreateFileFailed, {std::string_view(err)});
            finishChapter();
            return;
        }
        if (run.resume) run.chunks->record(id + 1, urlString(url));
        if (id >= 0 && static_cast<size_t>(id) < run.written.size()) {
            run.written[static_cast<size_t>(id)] = 1;
            if (chapter.title.empty() && chapter.body.empty())
                run.emptyBodies[static_cast<size_t>(id)] = NoTitleNoBody;
            else if (chapter.body.empty() && chapter.contentHasText)
                run.emptyBodies[static_cast<size_t>(id)] = chapter.contentHasParagraphs ? EmptyParagraphs : EmptyBody;
        }
        finishChapter();
        return;
    }
}

}  // namespace scrapers

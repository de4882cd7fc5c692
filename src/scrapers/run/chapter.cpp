#include "scrapers/run/chapter.h"

#include "scrapers/book/book.h"
#include "scrapers/net/client.h"
#include "scrapers/run/catalogue.h"
#include "scrapers/page/page.h"
#include "utils/console.h"
#include "utils/utf8.h"

namespace scrapers {

namespace {

// One page of the chapter, or why there is none.
struct PageAttempt {
    std::optional<ChapterText> chapter;
    std::chrono::milliseconds pause{0};            // before the next attempt, when this one failed
    std::string cause;                             // why it failed, for the line of a chapter given up
    std::optional<std::string> readError;          // the body could not be read to its end
    bool unread = false;                           // the page came but could not be read (its script failed)
    bool unfit = false;  // empty, or with neither the title nor the content element: not a chapter's page
    long status = 0;                               // the HTTP status that failed it
};

PageAttempt fetchPage(const Run& run, const Request& rq) {
    std::string err, cause;
    std::optional<Response> resp = client->send(rq, &err, &cause);
    PageAttempt out;
    out.pause = run.retryDelay;
    // A site that asked us to slow down decides the pause.
    if (resp && resp->throttleWait) out.pause = *resp->throttleWait;
    if (!resp || resp->status != 200) {
        out.cause = resp ? statusText(resp->status) : cause;
        if (resp) out.status = resp->status;
        return out;
    }
    if (resp->readError) {
        out.readError = utils::escapeControls(*resp->readError);
        out.cause = *out.readError;
        return out;
    }
    // An empty answer, or a page with neither element (an error page served as 200), is no chapter: it
    // is tried again as a failed answer is, and never written as an empty chapter.
    if (resp->body.empty()) {
        out.unfit = true;
        out.cause = "页面为空";
        return out;
    }
    const std::string url = urlString(rq.url);
    out.chapter = readChapter({resp->body, resp->contentType, url}, utf, *run.rules, &out.cause);
    out.unread = !out.chapter;
    if (out.chapter && out.chapter->throttled == Throttle::Pattern) {
        // The "too fast" page in place of the chapter is a failed attempt, never the chapter; with
        // backoff it holds the host as a 429 would.
        out.chapter.reset();
        out.cause = "限流页面（匹配 site.throttled）";
        if (client->backoff)
            out.pause = client->backoff->onThrottled(hostName(rq.url), std::nullopt, Backoff::Clock::now(), "限流页面");
    } else if (out.chapter && !out.chapter->titleFound && !out.chapter->contentFound) {
        out.chapter.reset();
        out.unfit = true;
        out.cause = "页面中既没有标题元素也没有正文元素（chapter.chaptername、chapter.content）";
    }
    return out;
}

std::string shownURL(const URL& u) { return utils::excerpt(publicURL(u)); }

// One attempt: the chapter's page and the pages it goes on in, their bodies joined by line feeds; what
// the pages met on the way goes into `notes`.
PageAttempt fetchChapter(const Run& run, int64_t id, const Request& rq, AttemptResult& notes) {
    PageAttempt first = fetchPage(run, rq);
    if (!first.chapter || first.chapter->next.empty()) return first;
    ChapterText& chapter = *first.chapter;
    std::unordered_set<std::string> fetched{samePageKey(rq.url)};
    URL page = rq.url;
    std::string next = std::move(chapter.next);
    const auto stop = [&run](const std::string& key) {
        return run.chapterPages.contains(key) || run.cataloguePages.contains(key);
    };
    for (int pages = 1;; ++pages) {
        std::optional<URL> u = continuation(page, next, stop, fetched);
        if (!u) break;
        if (pages >= maxPagesPerChapter) {
            notes.pagesCut.push_back({id, shownURL(*u), {}});
            break;
        }
        PageAttempt part = fetchPage(run, requestFor(*u));
        if (!part.chapter) {
            // A "next page" that is not there (the newest chapter's "next chapter", written before it
            // exists) ends the chapter; any other failure fails the attempt.
            if (part.status == 404 || part.status == 410) {
                notes.continuationsGone.push_back({id, shownURL(*u), part.cause});
                break;
            }
            part.cause = "续页 " + shownURL(*u) + "：" + part.cause;
            part.status = 0;
            part.unfit = false;
            return part;
        }
        appendContinuation(chapter, *part.chapter);
        page = std::move(*u);
        next = std::move(part.chapter->next);
    }
    return first;
}

char outcomeOf(const ChapterText& chapter, bool emptyAsItCame) {
    char o = 0;
    if (!chapter.contentFound) o |= NoContent;
    if (!chapter.titleFound) o |= NoTitleElement;
    if (chapter.title.empty()) o |= NoTitle;
    if (!chapter.body.empty()) o |= HasBody;
    if (emptyAsItCame) o |= EmptyContent;
    if (chapter.body.empty() && chapter.contentHasText) o |= chapter.contentHasParagraphs ? EmptyParagraphs : EmptyBody;
    return o;
}

}  // namespace

AttemptResult fetchContent(const Run& run, const ChapterJob& job) {
    const auto i = static_cast<size_t>(job.id);
    const URL url = parseURL(run.urls[i]).value_or(URL{});
    AttemptResult r;
    if (job.retry < 0) {
        utils::red(utils::msg::GaveUp, {job.id});
        utils::complain(utils::msg::ChapterFailed,
                        {job.id + 1, std::string_view(job.lastCause), std::string_view(shownURL(url))});
        r.finished = true;
        return r;
    }
    PageAttempt attempt = fetchChapter(run, job.id, requestFor(url), r);
    // An empty content under site.throttled fails the attempt, unless every attempt came back so: then it
    // is what the chapter is, and it is written as it came.
    const bool empty = attempt.chapter && attempt.chapter->throttled == Throttle::Empty;
    const bool keepEmpty = empty && job.allEmpty && job.retry == 0;
    if (empty && !keepEmpty) {
        attempt.chapter.reset();
        attempt.cause = "正文为空（已设置 site.throttled）";
    }
    if (!attempt.chapter) {
        if (attempt.readError) utils::red(utils::msg::ReadChunkFailed, {job.id, std::string_view(*attempt.readError)});
        else if (attempt.unread) utils::complain(utils::msg::ScriptFailed, {job.id + 1, std::string_view(attempt.cause)});
        else utils::red(utils::msg::WillRetry, {job.id});
        r.pause = attempt.pause;
        r.status = attempt.status;
        r.unfit = attempt.unfit;
        r.next = {job.id, job.retry - 1, false, job.allEmpty && empty, std::move(attempt.cause)};
        return r;
    }
    const ChapterText& chapter = *attempt.chapter;
    r.finished = true;
    std::string err;
    if (!run.store->write(job.id + 1, chapter.title, chapter.body, samePageKey(url), !r.continuationsGone.empty(), &err)) {
        utils::red(utils::msg::CreateFileFailed, {std::string_view(err)});
        return r;
    }
    // Counted the moment the chunk is complete, for the note an interruption leaves: the dispatcher
    // hears of it a while later.
    if (!run.fallback[i]) ++run.complete;
    r.written = true;
    r.outcome = outcomeOf(chapter, keepEmpty);
    r.titleBytes = static_cast<int64_t>(chapter.title.size());
    return r;
}

}  // namespace scrapers

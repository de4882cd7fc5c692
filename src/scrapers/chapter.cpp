#include "scrapers/chapter.h"

#include <thread>

#include "scrapers/book.h"
#include "scrapers/client.h"
#include "scrapers/decode.h"
#include "scrapers/page.h"
#include "utils/console.h"

namespace scrapers {

std::chrono::milliseconds retryDelay{5000};

void fetchContent(RunContext& run, int64_t id, const std::string& subpath, int64_t retry) {
    const Request rq = requestFor(chapterURL(run.base, subpath));
    for (;; --retry) {
        if (retry < 0) {
            utils::red(utils::msg::GaveUp, {id});
            finishChapter();
            return;
        }
        std::string err;
        std::optional<Response> resp = client->send(rq, &err);
        if (!resp || resp->status != 200) {
            utils::red(utils::msg::WillRetry, {id});
            std::this_thread::sleep_for(retryDelay);
            continue;
        }
        if (resp->readError) {
            utils::red(utils::msg::ReadChunkFailed, {id, std::string_view(*resp->readError)});
            std::this_thread::sleep_for(retryDelay);
            continue;
        }
        std::optional<ChapterText> chapter = readChapter(resp->body, utf, run.selectors);
        if (!chapter) {
            std::this_thread::sleep_for(retryDelay);
            continue;
        }
        if (!writeChunk(tmp, id + 1, chapter->title, chapter->body)) {
            utils::red(utils::msg::CreateFileFailed);
            finishChapter();
            return;
        }
        if (id >= 0 && static_cast<size_t>(id) < run.written.size()) run.written[static_cast<size_t>(id)] = 1;
        finishChapter();
        return;
    }
}

}  // namespace scrapers

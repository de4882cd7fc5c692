#include "scrapers/chapter.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "scrapers/clean.h"
#include "scrapers/client.h"
#include "scrapers/decode.h"
#include "scrapers/html.h"
#include "scrapers/run_state.h"
#include "utils/color.h"

namespace scrapers {

std::chrono::milliseconds retryDelay{5000};

void fetchContent(int64_t id, const std::string& subpath, int64_t retry) {
    std::string page;  // the decoded page, reused across attempts
    for (;; --retry) {
        if (retry < 0) {
            utils::red(utils::msg::GaveUp, {id});
            finishChapter();
            return;
        }
        Request rq = mustGetRq(chapterURL(basicURL, subpath));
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
        // Unless the site is UTF-8, the text is the GBK decoder's, UTF-8 by construction.
        std::unique_ptr<Document> doc = parseHTML(g2u(resp->body, page), !utf);
        if (!doc) {
            std::this_thread::sleep_for(retryDelay);
            continue;
        }
        std::string title = text(selectFirst(*doc, chapterNameSelector));
        std::string body = cleanBody(innerHTML(*doc, selectFirst(*doc, contentSelector)));
        doc.reset();

        std::string path = tmp + "/" + std::to_string(id + 1) + ".txt";
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            utils::red(utils::msg::CreateFileFailed);
            finishChapter();
            return;
        }
        // Unbuffered: the chunk is complete in the file before the chapter counts as finished.
        if (!utils::writeAll(fd, title + "\n\n") || !utils::writeAll(fd, body)) {
            // A short chunk must never be joined as if it were the chapter.
            ::close(fd);
            ::unlink(path.c_str());
            utils::red(utils::msg::CreateFileFailed);
            finishChapter();
            return;
        }
        if (id >= 0 && static_cast<size_t>(id) < written.size()) written[static_cast<size_t>(id)] = 1;
        finishChapter();
        ::close(fd);
        return;
    }
}

}  // namespace scrapers

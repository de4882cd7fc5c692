#include "scrapers/run/dispatch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <queue>

#include "scrapers/run/chapter.h"
#include "scrapers/run/pool.h"

namespace scrapers {

namespace {

using Clock = std::chrono::steady_clock;

struct Due {
    Clock::time_point at;
    ChapterJob job;
    // Earliest first; of retries due together, the chapter nearest the start of the book.
    bool operator>(const Due& o) const { return at != o.at ? at > o.at : job.id > o.job.id; }
};

// The order of the attempts, shared by the main flow and the workers.
class Order {
public:
    Order(const std::vector<char>& taken, int64_t threads, int64_t retry) : taken_(taken), retry_(retry) {
        int64_t toDownload = 0;
        for (char t : taken) toDownload += t ? 0 : 1;
        watch_ = earlyEndWatch(toDownload, threads);
        watched_.assign(taken.size(), 0);
    }

    // The next attempt to start: a retry whose pause is over, else the next new chapter; blocks while
    // neither is there but attempts are in flight. Nullopt when there is nothing left to start.
    std::optional<ChapterJob> next() {
        std::unique_lock lock(mu_);
        for (;;) {
            // While all the watched chapters have found so far is "no such page", nothing more starts
            // but their own first attempts: if they all do, the rest would be requests for nothing.
            const bool verdictPending = !anyWritten_ && notFound_ == watchedDone_ && watchedDone_ < watch_;
            if (!stopped_) {
                if (!verdictPending && !retries_.empty() && retries_.top().at <= Clock::now()) {
                    ChapterJob job = retries_.top().job;
                    retries_.pop();
                    ++inFlight_;
                    return job;
                }
                while (next_ < taken_.size() && taken_[next_]) {
                    bar->AddAndShow(1);
                    ++next_;
                }
                if (next_ < taken_.size() && !(started_ >= watch_ && verdictPending)) {
                    ChapterJob job;
                    job.id = static_cast<int64_t>(next_);
                    job.retry = retry_;
                    if (started_++ < watch_) watched_[next_] = 1;
                    ++next_;
                    wg.add(1);
                    ++inFlight_;
                    return job;
                }
            }
            if (inFlight_ == 0 && (stopped_ || (retries_.empty() && next_ >= taken_.size()))) return std::nullopt;
            if (!stopped_ && !verdictPending && !retries_.empty()) {
                // A copy: wait_until reads its time point again after waking, and a retry pushed meanwhile
                // may have moved the queue's storage.
                const Clock::time_point due = retries_.top().at;
                cv_.wait_until(lock, due);
            } else {
                cv_.wait(lock);
            }
        }
    }

    // A worker's attempt has ended; its slot is given back already.
    void ended(const ChapterJob& job, const AttemptResult& r) {
        std::lock_guard lock(mu_);
        --inFlight_;
        anyWritten_ = anyWritten_ || r.written;
        if (job.first && watched_[static_cast<size_t>(job.id)]) {
            ++watchedDone_;
            if (r.status == 404 || r.status == 410) {
                ++notFound_;
                status_ = r.status;
            }
            // Every watched chapter answered "no such page", and nothing was written: the links are wrong.
            if (watchedDone_ == watch_ && notFound_ == watch_ && !anyWritten_ && watch_ > 0) stopped_ = true;
        }
        if (!r.finished) {
            if (stopped_) wg.done();
            else retries_.push({Clock::now() + r.pause, r.next});
        }
        cv_.notify_all();
    }

    Downloads result() {
        std::lock_guard lock(mu_);
        // Retries still waiting when the run stopped are chapters finished without a chunk.
        for (; !retries_.empty(); retries_.pop()) wg.done();
        return {stopped_, status_, watch_};
    }

private:
    const std::vector<char>& taken_;
    const int64_t retry_;
    int64_t watch_ = 0;
    std::vector<char> watched_;

    std::mutex mu_;
    std::condition_variable cv_;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> retries_;
    size_t next_ = 0;
    int64_t started_ = 0;
    int64_t inFlight_ = 0;
    bool stopped_ = false;
    bool anyWritten_ = false;
    int64_t watchedDone_ = 0, notFound_ = 0;
    long status_ = 0;
};

}  // namespace

int64_t earlyEndWatch(int64_t chapters, int64_t threads) {
    const int64_t twice = threads > INT64_MAX / 2 ? INT64_MAX : 2 * threads;
    return std::min(chapters, std::max<int64_t>(8, twice));
}

Downloads downloadChapters(RunContext& run, const std::vector<char>& taken, int64_t threads, int64_t retry) {
    Order order(taken, threads, retry);
    {
        const auto count = static_cast<int64_t>(taken.size());
        Pool pool(static_cast<size_t>(std::min<int64_t>(threads, std::max<int64_t>(count, 1))));
        while (std::optional<ChapterJob> job = order.next()) {
            max.take();
            pool.submit([&run, &order, job = std::move(*job)] {
                AttemptResult r = attemptChapter(run, job);
                // A finished chapter gave its slot back in finishChapter; a failed attempt gives it back
                // here, for the pause.
                if (!r.finished) max.giveBack();
                order.ended(job, r);
            });
        }
    }
    Downloads out = order.result();
    wg.wait();
    return out;
}

}  // namespace scrapers

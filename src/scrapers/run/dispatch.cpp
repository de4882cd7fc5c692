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

// The order of the attempts, shared by the main flow and the workers, and the one place where an
// attempt or a chapter ends.
class Order {
public:
    explicit Order(Run& run) : run_(run) {
        // The first chapters to download past the ones --jump leaves out of the book.
        watched_.assign(run.taken.size(), 0);
        const bool anyTaken = std::any_of(run.titleBytes.begin(), run.titleBytes.end(), [](int64_t b) { return b >= 0; });
        for (size_t i = 0; !anyTaken && i < run.taken.size() && watch_ < earlyEndWatch; ++i) {
            if (static_cast<int64_t>(i) < run.jump) continue;
            watched_[i] = 1;
            ++watch_;
        }
    }

    // The next attempt to start: a retry whose pause is over, else the next new chapter; blocks while
    // neither is there but attempts are in flight. Nullopt when there is nothing left to start.
    std::optional<ChapterJob> next() {
        int steps = 0;
        std::optional<ChapterJob> job = nextOrWait(steps);
        advance(steps);
        return job;
    }

    // A worker's attempt has ended, its slot still held: what it came to is recorded, and the chapter
    // finished or its retry queued.
    void ended(const ChapterJob& job, AttemptResult& r) {
        int steps = 0;
        endedLocked(job, r, steps);
        advance(steps);
    }

    Downloads result() {
        std::lock_guard lock(mu_);
        // Retries still waiting when the run stopped are chapters finished without a chunk.
        int steps = 0;
        for (; !retries_.empty(); retries_.pop()) settle(Ending::Waiting, steps);
        return {stopped_, stopped_ && unfit_ == watch_, status_, watch_};
    }

private:
    std::optional<ChapterJob> nextOrWait(int& steps) {
        std::unique_lock lock(mu_);
        const std::vector<char>& taken = run_.taken;
        for (;;) {
            // While all the watched chapters have found so far is "no such page", nothing more starts
            // but their own first attempts: if they all do, the rest would be requests for nothing.
            const bool verdictPending =
                !anyWritten_ && (notFound_ == watchedDone_ || unfit_ == watchedDone_) && watchedDone_ < watch_;
            if (!stopped_) {
                if (!verdictPending && !retries_.empty() && retries_.top().at <= Clock::now()) {
                    ChapterJob job = retries_.top().job;
                    retries_.pop();
                    ++inFlight_;
                    return job;
                }
                while (next_ < taken.size() && taken[next_]) {
                    settle(Ending::Taken, steps);
                    ++next_;
                }
                if (next_ < taken.size() && !(startedWatched_ >= watch_ && verdictPending)) {
                    ChapterJob job;
                    job.id = static_cast<int64_t>(next_);
                    job.retry = run_.retry;
                    if (watched_[next_]) ++startedWatched_;
                    ++next_;
                    run_.wg.add(1);
                    ++inFlight_;
                    return job;
                }
            }
            if (inFlight_ == 0 && (stopped_ || (retries_.empty() && next_ >= taken.size()))) return std::nullopt;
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

    void endedLocked(const ChapterJob& job, AttemptResult& r, int& steps) {
        std::lock_guard lock(mu_);
        --inFlight_;
        anyWritten_ = anyWritten_ || r.written;
        if (job.first && watched_[static_cast<size_t>(job.id)]) {
            ++watchedDone_;
            if (r.status == 404 || r.status == 410) {
                ++notFound_;
                status_ = r.status;
            }
            if (r.unfit) ++unfit_;
            // Every watched chapter answered "no such page", or a page the selectors do not fit, and
            // nothing was written: the links or the selectors are wrong.
            if (watchedDone_ == watch_ && (notFound_ == watch_ || unfit_ == watch_) && !anyWritten_ && watch_ > 0)
                stopped_ = true;
        }
        record(job.id, r);
        if (r.finished) settle(Ending::Chapter, steps);
        else if (stopped_) settle(Ending::Stopped, steps);
        else {
            settle(Ending::Attempt, steps);
            retries_.push({Clock::now() + r.pause, std::move(r.next)});
        }
        // Workers that wait for a retry, a verdict or the end: one of them may go on now.
        cv_.notify_all();
    }

    // How an attempt or a chapter ended: an attempt that will be tried again, a chapter finished (written,
    // given up, or its chunk not made), a chapter whose attempt ended after the run stopped, one waiting
    // for its retry when it stopped, and one complete from an earlier run.
    enum class Ending { Attempt, Chapter, Stopped, Waiting, Taken };

    // Every attempt gives back its slot; a chapter dispatched leaves the counter; a chapter finished, or
    // taken from an earlier run, advances the bar. For a finished chapter in this order: the counter, the
    // slot, the bar, which is drawn once the lock is let go (`steps`), so that no worker waits on a
    // terminal.
    void settle(Ending e, int& steps) {
        if (e != Ending::Attempt && e != Ending::Taken) run_.wg.done();
        if (e == Ending::Attempt || e == Ending::Chapter || e == Ending::Stopped) run_.max.giveBack();
        if (e == Ending::Chapter || e == Ending::Taken) ++steps;
    }

    void advance(int steps) {
        for (; steps > 0; --steps) run_.bar->AddAndShow(1);
    }

    void record(int64_t id, AttemptResult& r) {
        const auto i = static_cast<size_t>(id);
        for (ChapterNote& n : r.continuationsGone) run_.continuationsGone.push_back(std::move(n));
        for (ChapterNote& n : r.pagesCut) run_.pagesCut.push_back(std::move(n));
        if (r.finished && !r.written && run_.fallback[i]) {
            // Downloaded again and failed: the chapter as an earlier run had it stands.
            run_.written[i] = 1;
            run_.outcomes[i] = HasBody;
            run_.keptOld.push_back(id);
            return;
        }
        if (!r.written) return;
        run_.written[i] = 1;
        run_.outcomes[i] = r.outcome;
        run_.titleBytes[i] = r.titleBytes;
    }

    Run& run_;
    int64_t watch_ = 0;
    std::vector<char> watched_;

    std::mutex mu_;
    std::condition_variable cv_;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> retries_;
    size_t next_ = 0;
    int64_t startedWatched_ = 0;
    int64_t inFlight_ = 0;
    bool stopped_ = false;
    bool anyWritten_ = false;
    int64_t watchedDone_ = 0, notFound_ = 0, unfit_ = 0;
    long status_ = 0;
};

}  // namespace

Downloads downloadChapters(Run& run) {
    Order order(run);
    {
        // Each worker takes its next attempt itself as soon as it is done with one: no hand-over
        // through another thread for every chapter.
        const auto count = static_cast<int64_t>(run.taken.size());
        const auto workers = static_cast<size_t>(std::min<int64_t>(run.threads, std::max<int64_t>(count, 1)));
        Pool pool(workers);
        for (size_t w = 0; w < pool.size(); ++w) {
            pool.submit([&run, &order] {
                while (std::optional<ChapterJob> job = order.next()) {
                    run.max.take();
                    AttemptResult r = fetchContent(run, *job);
                    order.ended(*job, r);
                }
            });
        }
    }
    Downloads out = order.result();
    run.wg.wait();
    return out;
}

}  // namespace scrapers

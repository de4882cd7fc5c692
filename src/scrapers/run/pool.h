// Long-lived worker threads, so that each keeps its HTTP connections from chapter to chapter.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace scrapers {

class Pool {
public:
    // Up to n threads: a huge --threads may ask for more than the system gives, and the tasks then
    // share the threads that could be made. Throws only when not even one can be made.
    explicit Pool(size_t n);
    // Runs every task submitted, then joins the threads.
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void submit(std::function<void()> task);

    // The threads there are: fewer than asked for where the system gives no more.
    size_t size() const { return threads.size(); }

private:
    void loop();

    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    bool closed = false;
    std::vector<std::thread> threads;
};

}  // namespace scrapers

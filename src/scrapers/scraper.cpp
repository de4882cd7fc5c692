#include "scrapers/scraper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>

#include "scrapers/chapter.h"
#include "scrapers/client.h"
#include "scrapers/decode.h"
#include "scrapers/html.h"
#include "scrapers/mjf.h"
#include "scrapers/run_state.h"
#include "utils/color.h"

namespace scrapers {

int64_t Jump = 0;
int64_t Threads = 16;
int64_t Retry = 5;
bool Dry = false;

std::string tmp;
Slots max;
WaitCounter wg;
std::unique_ptr<utils::Bar> bar;
std::string basic;
URL basicURL;
Selector chapterNameSelector;
Selector contentSelector;
std::vector<char> written;

void Slots::reset(int64_t capacity) {
    std::lock_guard lock(mu);
    free = capacity;
}

void Slots::take() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return free > 0; });
    --free;
}

void Slots::giveBack() {
    {
        std::lock_guard lock(mu);
        ++free;
    }
    cv.notify_one();
}

void WaitCounter::add(int64_t n) {
    std::lock_guard lock(mu);
    count += n;
}

void WaitCounter::done() {
    bool zero;
    {
        std::lock_guard lock(mu);
        zero = --count == 0;
    }
    if (zero) cv.notify_all();
}

void WaitCounter::wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return count == 0; });
}

void finishChapter() {
    wg.done();
    max.giveBack();
    bar->AddAndShow(1);
}

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Long-lived worker threads, so that each keeps its HTTP connections from chapter to chapter.
struct Pool {
    explicit Pool(size_t n) {
        // A huge --threads may ask for more threads than the system gives; the slots still bound
        // the chapters in flight, and the tasks share the threads that could be made.
        for (size_t i = 0; i < n; ++i) {
            try {
                threads.emplace_back([this] { loop(); });
            } catch (const std::system_error&) {
                if (threads.empty()) throw;
                break;
            }
        }
    }
    ~Pool() {
        {
            std::lock_guard lock(mu);
            closed = true;
        }
        cv.notify_all();
        for (auto& t : threads) t.join();
    }
    void submit(std::function<void()> task) {
        {
            std::lock_guard lock(mu);
            tasks.push_back(std::move(task));
        }
        cv.notify_one();
    }
    void loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mu);
                cv.wait(lock, [this] { return closed || !tasks.empty(); });
                if (tasks.empty()) return;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;
    bool closed = false;
    std::vector<std::thread> threads;
};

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

// The title names a file in the current directory only: path separators become "_".
std::string bookFileName(const std::string& name) {
    std::string file = name + ".txt";
    for (char& ch : file)
        if (ch == '/') ch = '_';
    return file;
}

struct BookWriter {
    int fd;
    std::string temp;  // removed on failure, so no half-written book is left behind
    std::string buf;
    [[noreturn]] void fail() {
        ::unlink(temp.c_str());
        utils::red(utils::msg::WriteFailed);
        utils::exitNow(2);
    }
    void write(std::string_view data) {
        buf += data;
        if (buf.size() >= 4096) flush();
    }
    void flush() {
        if (!utils::writeAll(fd, buf)) fail();
        buf.clear();
    }
};

// Joins chunks Jump+1..count into the book, through a temporary file renamed into place when complete.
void assemble(const std::string& name, int64_t count) {
    std::string file = bookFileName(name);
    std::string temp = "." + file + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        utils::red(utils::msg::CreateFileFailed);
        utils::exitNow(2);
    }
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    BookWriter out{fd, temp, {}};
    out.buf.reserve(8192);
    std::string chunk;
    for (int64_t n = Jump + 1; n <= count; ++n) {
        // A chapter that failed in this run is missing, even when an older chunk of its number lies there.
        bool failedNow = n < 1 || !written[static_cast<size_t>(n - 1)];
        if (failedNow || !utils::readWhole(tmp + "/" + std::to_string(n) + ".txt", chunk)) {
            ::unlink(temp.c_str());
            utils::red(utils::msg::ChunkMissing, {n});
            utils::exitNow(2);
        }
        out.write(chunk);
        out.write("\n\n");
    }
    out.flush();
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) out.fail();
}

}  // namespace

void Scrape(const std::string& meta) {
    if (Threads < 1) {
        utils::red(utils::msg::BadThreads, {Threads});
        utils::exitNow(2);
    }
    tmp = "chunks";
    std::error_code ec;
    std::filesystem::create_directories(tmp, ec);
    max.reset(Threads);
    wg.count = 0;
    Clock::time_point start = Clock::now();

    std::string err;
    std::optional<Response> resp = client->send(mustGetRq(meta), &err);
    if (!resp || resp->status != 200) {
        utils::red(utils::msg::CatalogueFailed, {resp ? utils::ErrorValue{} : utils::errorOf(err)});
        utils::exitNow(2);
    }
    if (resp->readError) {
        utils::red(utils::msg::CatalogueFailed, {utils::errorOf(*resp->readError)});
        utils::exitNow(2);
    }
    applyCharsetRule(resp->body);
    std::string decoded;
    std::unique_ptr<Document> doc = parseHTML(g2u(resp->body, decoded), !utf);
    if (!doc) {
        utils::red(utils::msg::CatalogueFailed, {utils::errorOf("the catalogue page could not be parsed")});
        utils::exitNow(2);
    }
    std::string name = text(selectFirst(*doc, compileSelector(c->Book.Name)));
    // Only the links' href values outlive the catalogue: page, text and tree go before the downloads.
    std::vector<std::string> links;
    for (const Node* a : selectAll(*doc, compileSelector(c->Book.ContentList))) links.push_back(attr(a, "href"));
    doc.reset();
    decoded = std::string();
    resp.reset();
    const auto count = static_cast<int64_t>(links.size());
    bar = utils::NewBar(static_cast<int32_t>(count), 50);

    std::string first = links.empty() ? std::string() : links[0];
    utils::yellow(utils::msg::ExtendedQuestion, {std::string_view(first)});
    std::string answer = readWord();
    bool ex = false;
    if (answer == "y") {
        ex = true;
    } else if (answer != "n") {
        utils::brightRed(utils::msg::InvalidAnswer);
    }

    auto u = parseURL(meta);
    if (!u) {
        utils::red(utils::msg::HostParseFailed);
        utils::exitNow(2);
    }
    if (!ex) {
        u->path.clear();
        u->rawPath.clear();
    }
    basic = urlString(*u);
    basicURL = *parseURL(basic);
    chapterNameSelector = compileSelector(c->Chapter.ChapterName);
    contentSelector = compileSelector(c->Chapter.Content);
    written.assign(links.size(), 0);

    {
        Pool pool(static_cast<size_t>(std::min<int64_t>(Threads, std::max<int64_t>(count, 1))));
        const int64_t retry = Retry;
        for (int64_t i = 0; i < count; ++i) {
            wg.add(1);
            max.take();
            pool.submit([i, &href = links[static_cast<size_t>(i)], retry] { fetchContent(i, href, retry); });
        }
        wg.wait();
    }
    utils::green(utils::msg::Downloaded, {secondsSince(start)});

    Clock::time_point assembly = Clock::now();
    assemble(name, count);
    if (!Dry) {
        std::filesystem::remove_all(tmp, ec);
        if (ec) utils::red(utils::msg::CleanupFailed);
    }
    utils::brightGreen(utils::msg::Finished, {secondsSince(assembly)});
}

}  // namespace scrapers

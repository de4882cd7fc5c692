#include "scrapers/script/script.h"

#include <sys/time.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "scrapers/script/frames.h"

extern char** environ;

namespace scrapers {

namespace {

using Clock = std::chrono::steady_clock;

// A helper is stopped once its CPU time since a request passes the limit by this much: the engine's own
// stop comes at the limit, so only a call that cannot be interrupted gets this far.
constexpr auto killGrace = std::chrono::milliseconds(500);
// A helper that answers nothing for this long is stopped whatever its CPU time: a run on a machine
// busy with sixteen downloads and their helpers still takes a small part of it.
constexpr auto silenceLimit = std::chrono::seconds(60);
// How often a long run's helper has its CPU time read.
constexpr auto lookEvery = std::chrono::milliseconds(100);
// A new helper is started for a thread only when none has come free within this: an ordinary run takes
// tens of microseconds, so threads share few helpers.
constexpr auto shareWait = std::chrono::milliseconds(2);
// What a thread keeps between runs in its buffers.
constexpr size_t keptBytes = size_t{1} << 20;

std::string sizeName(size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// ---- Where the helper is -------------------------------------------------------------------------

// Beside this program's own file, as the build tree has it, or where an installation puts it relative
// to the program (MJF_HELPER_INSTALLED, from CMake). Never a path from the environment or the input.
std::string helperPath(std::string* err) {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        *err = "the script helper mjf-script was not found: /proc/self/exe cannot be read";
        return {};
    }
    std::string dir(self, static_cast<size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    std::string tried;
    for (const char* relative : {MJF_HELPER_INSTALLED, "mjf-script"}) {
        const std::string path = dir + relative;
        if (::access(path.c_str(), X_OK) == 0) return path;
        tried += (tried.empty() ? "" : ", ") + path;
    }
    *err = "the script helper mjf-script was not found (" + tried + ")";
    return {};
}

// ---- One helper process --------------------------------------------------------------------------

class Helper {
public:
    // A helper ready for requests, or nullptr with *err set.
    static std::unique_ptr<Helper> start(std::string* err);
    ~Helper() { stop(false); }

    // Sends a request and waits for its reply; false with *err set (the reason, with `name` in front)
    // when the helper failed, in which case it is gone.
    // `reply` is the payload, in `buffer`.
    bool exchange(std::string_view request, std::string& buffer, std::string_view& reply, std::string_view name,
                  std::string* err);

    bool alive() const { return pid_ > 0; }
    // Ended while it waited for a request: nothing of the last one ran.
    bool endedIdle() const { return endedIdle_; }
    // Ends it after an answer that asked for it.
    void retire() { stop(false); }
    std::unordered_set<uint64_t> known;  // the scripts it has compiled

private:
    Helper(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    // Closes the socket and waits for the helper's end; `kill` ends it first. Its status, or -1.
    int stop(bool kill);
    std::string died(std::string_view name, int status);
    Clock::duration cpuTime() const;

    pid_t pid_;
    int fd_;
    clockid_t cpu_ = CLOCK_MONOTONIC;
    bool endedIdle_ = false;
};

std::unique_ptr<Helper> Helper::start(std::string* err) {
    static std::string why;
    static const std::string path = helperPath(&why);
    if (path.empty()) {
        *err = why;
        return nullptr;
    }
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        *err = std::string("the script helper could not be started: ") + std::strerror(errno);
        return nullptr;
    }
    // The helper's end becomes its descriptor 3; every signal as by default and none blocked, whatever
    // this process has set.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, sv[1], frames::helperSocket);
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    char* argv[] = {const_cast<char*>("mjf-script"), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(sv[1]);
    if (spawned != 0) {
        ::close(sv[0]);
        *err = "the script helper " + path + " could not be started: " + std::strerror(spawned);
        return nullptr;
    }
    std::unique_ptr<Helper> h(new Helper(pid, sv[0]));
    if (::clock_getcpuclockid(pid, &h->cpu_) != 0) h->cpu_ = CLOCK_MONOTONIC;
    const timeval look{0, static_cast<suseconds_t>(std::chrono::microseconds(lookEvery).count())};
    ::setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &look, sizeof look);
    // Its first frame says it is ready, and of this build.
    std::string buffer;
    std::string_view hello;
    if (!h->exchange({}, buffer, hello, "mjf-script", err)) return nullptr;
    frames::Hello m;
    if (!frames::decode(hello, m) || m.version != frames::protocolVersion) {
        *err = "the script helper " + path + " belongs to another version of mjf";
        return nullptr;
    }
    return h;
}

Clock::duration Helper::cpuTime() const {
    timespec ts{};
    if (::clock_gettime(cpu_, &ts) != 0) return {};
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

int Helper::stop(bool kill) {
    if (pid_ <= 0) return -1;
    if (kill) ::kill(pid_, SIGKILL);
    ::close(fd_);
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    pid_ = 0;
    return got > 0 ? status : -1;
}

std::string Helper::died(std::string_view name, int status) {
    const std::string n(name);
    if (status >= 0 && WIFEXITED(status)) {
        switch (WEXITSTATUS(status)) {
            case frames::helperOutOfMemory:
                return frames::outOfMemoryMessage(name);
            case frames::helperTimeLimit: return frames::timeLimitMessage(name);
            case frames::helperStartFailed: return n + ": the JavaScript engine failed to start";
            default: return n + ": the script helper ended (status " + std::to_string(WEXITSTATUS(status)) + ")";
        }
    }
    if (status >= 0 && WIFSIGNALED(status)) {
        const char* sig = ::sigabbrev_np(WTERMSIG(status));
        return n + ": the script helper crashed (" + (sig ? std::string("SIG") + sig : std::to_string(WTERMSIG(status))) +
               ")";
    }
    return n + ": the script helper ended";
}

bool Helper::exchange(std::string_view request, std::string& buffer, std::string_view& reply, std::string_view name,
                      std::string* err) {
    if (!request.empty() && !frames::writeAll(fd_, request)) {
        endedIdle_ = true;
        *err = died(name, stop(false));
        return false;
    }
    const auto sent = Clock::now();
    // Read at the first look, not at every request: a read of another process's clock is a system call,
    // and a run rarely lasts till the first look.
    std::optional<Clock::duration> cpuLimit;
    // A reply of a page's size comes in one read or a few; the buffer keeps its size between runs.
    if (buffer.size() < 4) buffer.resize(std::max<size_t>(buffer.capacity(), 64 << 10));
    size_t have = 0, want = 4;
    for (;;) {
        // Blocking, for at most lookEvery (the socket's receive time-out).
        const ssize_t got = ::read(fd_, buffer.data() + have, buffer.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Still going: a call the engine could not interrupt, or a helper that hangs.
            if (!request.empty() && cpu_ != CLOCK_MONOTONIC) {
                if (!cpuLimit) cpuLimit = cpuTime() + scriptTimeLimit + killGrace - lookEvery;
                else if (cpuTime() >= *cpuLimit) {
                    stop(true);
                    *err = frames::timeLimitMessage(name);
                    return false;
                }
            }
            if (Clock::now() - sent >= silenceLimit) {
                stop(true);
                *err = std::string(name) + ": the script helper did not answer in " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(silenceLimit).count()) + " s";
                return false;
            }
            continue;
        }
        if (got <= 0) {
            const int status = stop(false);
            endedIdle_ = have == 0 && status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
            *err = died(name, status);
            return false;
        }
        have += static_cast<size_t>(got);
        if (want == 4 && have >= 4) {
            const uint32_t n = frames::frameLength(buffer.data());
            if (n == 0 || n > frames::maxFrame) {
                stop(true);
                *err = std::string(name) + ": the script helper's answer cannot be read";
                return false;
            }
            want = 4 + size_t{n};
            if (buffer.size() < want) buffer.resize(want);
        }
        if (have >= want) {
            reply = std::string_view(buffer).substr(4, want - 4);
            return true;
        }
    }
}

// ---- The helpers of the process ------------------------------------------------------------------

// Helpers are shared by the threads that run scripts, one run at a time each; a new one starts only
// when every helper is busy, up to one per processor. Never destroyed: at exit, the idle helpers are
// told to end (their socket closed) and waited for.
class Pool {
public:
    static Pool& instance() {
        static Pool& p = *new Pool;
        return p;
    }

    // A helper for this thread alone, or nullptr with *err set.
    std::unique_ptr<Helper> take(std::string* err) {
        std::unique_lock lock(mutex_);
        const auto any = [this] { return !idle_.empty(); };
        for (;;) {
            if (!idle_.empty()) {
                std::unique_ptr<Helper> h = std::move(idle_.back());
                idle_.pop_back();
                return h;
            }
            if (count_ < max_) {
                if (count_ == 0 || !freed_.wait_for(lock, shareWait, any)) {
                    if (count_ < max_ && idle_.empty()) break;
                }
                continue;
            }
            freed_.wait(lock, [this] { return !idle_.empty() || count_ < max_; });
        }
        ++count_;
        lock.unlock();
        std::unique_ptr<Helper> h = Helper::start(err);
        if (!h) give(nullptr);
        return h;
    }

    // Back after a run; a helper that is gone leaves room for a new one.
    void give(std::unique_ptr<Helper> h) {
        {
            std::lock_guard lock(mutex_);
            if (h && h->alive()) {
                idle_.push_back(std::move(h));
            } else {
                --count_;
            }
        }
        freed_.notify_one();
    }

private:
    Pool() {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        max_ = std::clamp(cpus, 1, 8);
        std::atexit([] { instance().endIdle(); });
    }

    void endIdle() {
        std::vector<std::unique_ptr<Helper>> ending;
        {
            std::lock_guard lock(mutex_);
            ending.swap(idle_);
        }
        ending.clear();
    }

    std::mutex mutex_;
    std::condition_variable freed_;
    std::vector<std::unique_ptr<Helper>> idle_;
    int count_ = 0, max_ = 1;
};

// ---- Requests ------------------------------------------------------------------------------------

std::atomic<ScriptAnswerer> inProcess{nullptr};

void trim(std::string& s) {
    if (s.capacity() > keptBytes) s = std::string();
}

// Answers a request, in this process for the fuzzers or else in a helper; false with *err set.
// `source` and `known`: the script's source goes along the first time a helper sees it.
bool ask(frames::Request& m, std::string_view source, std::string_view& reply, std::string* err) {
    thread_local std::string request, buffer;
    trim(request);
    trim(buffer);
    request.clear();
    if (ScriptAnswerer answer = inProcess.load()) {
        static std::mutex oneAtATime;
        static std::unordered_set<uint64_t> known;
        std::lock_guard lock(oneAtATime);
        m.source = known.insert(m.id).second ? source : std::string_view();
        frames::encode(m, request);
        buffer.clear();
        answer(std::string_view(request).substr(4), buffer);
        reply = std::string_view(buffer).substr(4);
        return true;
    }
    Pool& pool = Pool::instance();
    // A helper that ended while it waited (nothing was running in it) is replaced once.
    for (int attempt = 0;; ++attempt) {
        std::string why;
        std::unique_ptr<Helper> h = pool.take(&why);
        if (!h) {
            *err = std::string(m.name) + ": " + why;
            return false;
        }
        const bool first = h->known.insert(m.id).second;
        m.source = first ? source : std::string_view();
        request.clear();
        frames::encode(m, request);
        const bool ok = h->exchange(request, buffer, reply, m.name, &why);
        // The reply's second byte asks for the helper's end.
        if (ok && reply.size() > 1 && reply[1] != 0) h->retire();
        const bool goneBeforeRun = !ok && h->endedIdle();
        pool.give(std::move(h));
        if (ok) return true;
        if (!goneBeforeRun || attempt > 0) {
            *err = why;
            return false;
        }
    }
}

std::atomic<uint64_t> nextScriptId{1};

}  // namespace

void answerScriptsInProcess(ScriptAnswerer answer) { inProcess.store(answer); }

std::shared_ptr<const Script> compileScript(std::string_view source, std::string_view name, std::string* err) {
    const uint64_t id = nextScriptId.fetch_add(1);
    frames::Request m;
    m.kind = frames::Kind::Compile;
    m.id = id;
    m.name = name;
    std::string_view reply;
    if (!ask(m, source, reply, err)) return nullptr;
    frames::Reply r;
    if (!frames::decode(reply, r)) {
        *err = std::string(name) + ": the script helper's answer cannot be read";
        return nullptr;
    }
    if (r.kind == frames::Kind::Failed) {
        *err = std::string(r.message);
        return nullptr;
    }
    return std::shared_ptr<const Script>(new Script(std::string(name), std::string(source), id));
}

bool runScript(const Script& script, ScriptValues& values, std::string* err) {
    const auto tooLarge = [&](std::string_view what, size_t size) {
        if (size <= scriptTextLimit) return false;
        *err = script.name() + ": " + std::string(what) + " is larger than " + sizeName(scriptTextLimit) +
               " before the script runs";
        return true;
    };
    if (tooLarge("html", values.html.size()) || (values.title && tooLarge("title", values.title->size())) ||
        tooLarge("url", values.url.size()))
        return false;
    frames::Request m;
    m.kind = frames::Kind::Run;
    m.id = script.id_;
    m.name = script.name();
    m.html = values.html;
    m.url = values.url;
    if (values.title) m.title = *values.title;
    std::string_view reply;
    const bool asked = ask(m, script.source_, reply, err);
    frames::Reply r;
    bool ok = asked && frames::decode(reply, r);
    if (asked && !ok) *err = script.name() + ": the script helper's answer cannot be read";
    if (ok && r.kind == frames::Kind::Failed) {
        *err = std::string(r.message);
        ok = false;
    } else if (ok) {
        if (r.html) values.html.assign(*r.html);
        if (values.title && r.title) values.title->assign(*r.title);
    }
    return ok;
}

}  // namespace scrapers

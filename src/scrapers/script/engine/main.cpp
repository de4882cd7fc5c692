// mjf-script: runs the site scripts of mjf, which starts it with a socket as descriptor 3 and sends it
// requests (frames.h) until it closes the socket. It opens no file and no connection.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "scrapers/script/engine/engine.h"
#include "scrapers/script/frames.h"

#ifdef MJF_COUNTED_MALLOC
#include "scrapers/script/engine/counted_malloc.h"
#else
// The sanitizers' allocators keep this count (<sanitizer/allocator_interface.h>, which not every
// compiler installs).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace scrapers;

bool isSocket(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

#ifdef MJF_COUNTED_MALLOC
// Everything the process maps for data, the engine's heap and code and the threads' stacks with the C
// allocator's memory: the bound behind the others, for what they do not count.
constexpr rlim_t dataLimit = rlim_t{1} << 30;

// The engine gives up on a few allocations it cannot do without, and crashes; when that follows a refusal
// of the counted allocator, it is the memory limit that ended the run, and the status says so.
void onCrash(int sig) {
    if (countedMalloc::refusedEver()) _exit(frames::helperOutOfMemory);
    signal(sig, SIG_DFL);
    raise(sig);
}
#endif

void limitTheProcess() {
    // A crash leaves no core file behind in the user's directory.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    // Ctrl-C is for mjf, which ends; this process then sees its socket close.
    signal(SIGINT, SIG_IGN);
#ifdef MJF_COUNTED_MALLOC
    rlimit data{};
    if (getrlimit(RLIMIT_DATA, &data) == 0 && (data.rlim_cur == RLIM_INFINITY || data.rlim_cur > dataLimit)) {
        data.rlim_cur = dataLimit;
        setrlimit(RLIMIT_DATA, &data);
    }
    engine::setMeter({countedMalloc::allocated, countedMalloc::setCeiling, countedMalloc::takeRefused});
    static char altStack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_handler = onCrash;
    sa.sa_flags = SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGILL}) sigaction(sig, &sa, nullptr);
    // The engine's own complaints are no message for the user of mjf.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDERR_FILENO);
        close(null);
    }
#else
    // Under a sanitizer: its allocator's count, read between the engine's steps; its reports stay visible.
    engine::setMeter({__sanitizer_get_current_allocated_bytes, nullptr, nullptr});
#endif
}

}  // namespace

int main() {
    if (!isSocket(frames::helperSocket)) {
        std::fputs("mjf-script runs the site scripts of mjf, which starts it; it is not run by hand\n", stderr);
        return 2;
    }
    // Nothing mjf had open is any business of this process.
    close_range(frames::helperSocket + 1, ~0U, 0);
    limitTheProcess();
    std::string err;
    if (!engine::start(&err)) _exit(frames::helperStartFailed);
    std::string payload, reply;
    encode(frames::Hello{}, reply);
    if (!frames::writeAll(frames::helperSocket, reply)) _exit(0);
    constexpr size_t kept = size_t{1} << 20;
    while (frames::readFrame(frames::helperSocket, payload)) {
        reply.clear();
        engine::answer(payload, reply);
        if (!frames::writeAll(frames::helperSocket, reply)) break;
        for (std::string* s : {&payload, &reply})
            if (s->capacity() > kept) *s = std::string();
    }
    // Nothing to tidy: the engine's memory goes with the process.
    _exit(0);
}

/*
 * Forks and executes a program, feeds its input and collects both output streams in a single poll
 * loop, so that neither side blocks on a full pipe. The same loop reaps the child, sends the
 * requested signal and enforces the deadline, and what it learns ends up in one RunResult. The
 * remaining helpers create and remove temporary directories and read or write whole files for the
 * tests.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {

namespace {
void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
}  // namespace

RunResult run(const RunOptions& opts) {
    int outPipe[2], errPipe[2], inPipe[2];
    int ptyMaster = -1, ptySlave = -1;
    if (pipe(errPipe) != 0 || pipe(inPipe) != 0) throw std::runtime_error("pipe");
    if (opts.pty) {
        struct winsize size {};
        size.ws_row = 24;
        size.ws_col = static_cast<unsigned short>(opts.ptyColumns);
        if (openpty(&ptyMaster, &ptySlave, nullptr, nullptr, opts.ptyColumns > 0 ? &size : nullptr) != 0)
            throw std::runtime_error("openpty");
        // The master stands in for the pipe's read end and the slave for its write end, so the
        // code below serves both cases.
        outPipe[0] = ptyMaster;
        outPipe[1] = ptySlave;
    } else if (pipe(outPipe) != 0) {
        throw std::runtime_error("pipe");
    }
    pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own lets the timeout kill the program together with the children
        // it started, and not the tests.
        setpgid(0, 0);
        // A signal ignored by whatever started the tests (a shell ignores SIGINT in jobs it starts in the
        // background) stays ignored across exec, and the program would never see a test's interrupt.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
        // The mask of blocked signals survives exec as well, so it is emptied too.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (opts.input) dup2(inPipe[0], 0);
        else {
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
        }
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // Among these is the child's copy of its own input's write end; while it stayed open, the
        // program would never see end-of-file on standard input.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        // The directory changes before execv, so a relative argv[0] is looked up from cwd. execv
        // does not search PATH. A failure of either call shows as status 127.
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
        for (const auto& [k, v] : opts.env) {
            if (v) setenv(k.c_str(), v->c_str(), 1);
            else unsetenv(k.c_str());
        }
        std::vector<char*> args;
        for (const auto& a : opts.argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent must drop its copies of the child's ends: a pipe reports end-of-file only when no
    // process holds its write end.
    close(outPipe[1]);
    close(errPipe[1]);
    close(inPipe[0]);
    std::string input = opts.input.value_or("");
    size_t written = 0;
    // With nothing to send, the write end closes at once and the program reads end-of-file. From
    // here on, -1 means the input is closed.
    if (!opts.input || input.empty()) {
        close(inPipe[1]);
        inPipe[1] = -1;
    } else {
        setNonBlocking(inPipe[1]);
    }
    setNonBlocking(outPipe[0]);
    setNonBlocking(errPipe[0]);

    RunResult res;
    auto started = std::chrono::steady_clock::now();
    auto deadline = started + std::chrono::seconds(opts.timeoutSeconds);
    // With no signal asked for, it counts as already sent.
    bool signalled = opts.signal == 0;
    bool outOpen = true, errOpen = true;
    int status = 0;
    struct rusage usage {};
    bool exited = false;
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {outPipe[0], POLLIN, 0};
        if (errOpen) fds[n++] = {errPipe[0], POLLIN, 0};
        if (inPipe[1] >= 0) fds[n++] = {inPipe[1], POLLOUT, 0};
        // The 100 ms limit keeps the checks below running while the program is silent: its exit,
        // the signal and the deadline.
        poll(fds, static_cast<nfds_t>(n), 100);
        char buf[65536];
        for (int k = 0; k < n; ++k) {
            if (fds[k].fd == inPipe[1] && (fds[k].revents & (POLLOUT | POLLERR | POLLHUP))) {
                // A pipe may take only part: of 100000 bytes, 65536 may go now and the other 34464
                // on a later round, from `written` on.
                ssize_t w = write(inPipe[1], input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                if (w < 0 && errno != EAGAIN) written = input.size();
                if (written == input.size()) {
                    close(inPipe[1]);
                    inPipe[1] = -1;
                }
                continue;
            }
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t r = read(fds[k].fd, buf, sizeof buf);
            std::string& dst = fds[k].fd == outPipe[0] ? res.out : res.err;
            if (r > 0) dst.append(buf, static_cast<size_t>(r));
            else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
                (fds[k].fd == outPipe[0] ? outOpen : errOpen) = false;
            }
        }
        // A pty's master does not see end-of-file while no process holds the slave; watch the child.
        if (!exited && wait4(pid, &status, WNOHANG, &usage) == pid) {
            exited = true;
            if (opts.pty) {
                // Takes what the terminal still buffers. The master is non-blocking, so the loop
                // ends when nothing is left instead of waiting.
                ssize_t r;
                while ((r = read(outPipe[0], buf, sizeof buf)) > 0) res.out.append(buf, static_cast<size_t>(r));
                outOpen = false;
            }
        }
        // A text to wait for replaces the delay. The search covers all the output so far, so a
        // text split between two reads is still found.
        const bool due = opts.signalOnOutput.empty()
                             ? std::chrono::steady_clock::now() >= started + std::chrono::milliseconds(opts.signalAfterMs)
                             : res.out.find(opts.signalOnOutput) != std::string::npos;
        if (opts.signal != 0 && !signalled && !exited && due) {
            // Goes to the program alone, unlike the timeout's kill, which takes the whole group.
            // Once the child is reaped its pid may belong to another process, hence the check of
            // `exited`.
            kill(pid, opts.signal);
            signalled = true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            res.timedOut = true;
            break;
        }
    }
    if (inPipe[1] >= 0) close(inPipe[1]);
    close(outPipe[0]);
    close(errPipe[0]);
    if (!exited) wait4(pid, &status, 0, &usage);
    // An exit code of 3 gives 3; death by SIGKILL, signal 9, gives 137.
    res.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    res.maxRssKiB = usage.ru_maxrss;
    return res;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mjf-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so tmpl then holds the real path.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only directories behind; give write access back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // This happens before the increment that descends into the directory, which could not be
        // read otherwise.
        if (it->is_directory(ec)) chmod(it->path().c_str(), 0755);
    }
    chmod(path.c_str(), 0755);
    std::filesystem::remove_all(path, ec);
}

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as empty, the same as an empty one; use exists to tell
    // them apart.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a dangling link exists.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace testing_support

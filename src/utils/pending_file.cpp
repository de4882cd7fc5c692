/*
 * Writes a file under a temporary name beside its destination and renames it into place once its
 * data is synced. The order is open, write as often as needed, then commit; a failure in any of
 * them ends in abandon, which the destructor also runs. A shared slot table mirrors the live
 * temporary paths so that the termination hook can unlink them. A separate sweep deletes leftovers
 * whose name carries the pid of a process that no longer exists.
 */
#include "utils/pending_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "utils/io.h"
#include "utils/signals.h"

namespace utils {

namespace {

// The temporary files that exist now, for the signal handler: fixed buffers, since the handler may
// neither allocate nor lock.
constexpr int kSlots = 4;
constexpr size_t kPathMax = 4096;
char slotPaths[kSlots][kPathMax];
std::atomic<bool> slotUsed[kSlots];
std::mutex slotsMu;
std::atomic<unsigned> counter{0};

void unlinkPending() {
    for (int i = 0; i < kSlots; ++i)
        if (slotUsed[i].load()) ::unlink(slotPaths[i]);
}

void installHandlerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        addTerminationHook(unlinkPending);
        installTerminationHandler();
    });
}

// Returns -1 when the path does not fit or the slots are taken; the file is then still written,
// but the termination hook does not know of it.
int takeSlot(const std::string& path) {
    if (path.size() >= kPathMax) return -1;
    std::lock_guard lock(slotsMu);
    for (int i = 0; i < kSlots; ++i) {
        if (slotUsed[i].load()) continue;
        // The path is complete before the flag is set, since a signal may run the hook between any
        // two steps.
        std::memcpy(slotPaths[i], path.c_str(), path.size() + 1);
        slotUsed[i].store(true);
        return i;
    }
    return -1;
}

void freeSlot(int slot) {
    if (slot >= 0) slotUsed[slot].store(false);
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// "<pid>" of ".mjf-<pid>-<n>.tmp"; 0 for any other name.
pid_t ownerOf(std::string_view name) {
    if (!name.starts_with(".mjf-") || !name.ends_with(".tmp")) return 0;
    name.remove_prefix(5);
    name.remove_suffix(4);
    size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos) return 0;
    pid_t pid = 0;
    for (char ch : name.substr(0, dash)) {
        // The bound is tested before multiplying: 100000000 may still grow to 1000000009, which
        // fits a 32-bit pid_t.
        if (ch < '0' || ch > '9' || pid > 100000000) return 0;
        pid = pid * 10 + (ch - '0');
    }
    for (char ch : name.substr(dash + 1))
        if (ch < '0' || ch > '9') return 0;
    return pid;
}

}  // namespace

PendingFile::PendingFile(std::string finalPath) : final_(std::move(finalPath)) {}

PendingFile::~PendingFile() { abandon(); }

bool PendingFile::failWith(const std::string& path, std::string* err) {
    if (err) *err = path + ": " + std::strerror(errno);
    int saved = errno;
    abandon();
    errno = saved;
    return false;
}

bool PendingFile::open(std::string* err) {
    installHandlerOnce();
    temp_ = directoryOf(final_) + ".mjf-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
    slot_ = takeSlot(temp_);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // With O_EXCL an existing name fails, so temp_ is emptied to keep abandon from unlinking a
    // file this object did not create.
    if (fd_ < 0) {
        // The reader knows the file by its own name, not the temporary one; the reason is the same.
        temp_.clear();
        return failWith(final_, err);
    }
    return true;
}

bool PendingFile::write(std::string_view data, std::string* err) {
    if (fd_ < 0) return false;
    return writeAll(fd_, data) || failWith(final_, err);
}

bool PendingFile::commit(std::string* err) {
    if (fd_ < 0) return false;
    if (::fsync(fd_) != 0) return failWith(final_, err);
    int fd = fd_;
    // Given up before close, so that abandon after a failure does not close the same number twice.
    fd_ = -1;
    if (::close(fd) != 0 || ::rename(temp_.c_str(), final_.c_str()) != 0) return failWith(final_, err);
    temp_.clear();
    freeSlot(slot_);
    slot_ = -1;
    return true;
}

void PendingFile::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    freeSlot(slot_);
    slot_ = -1;
}

void removeStalePendingFiles(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        pid_t pid = ownerOf(e->d_name);
        if (pid <= 0 || pid == ::getpid()) continue;
        // Signal 0 only probes; EPERM also means that the process exists, so only ESRCH lets the
        // file go.
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // its run is still going
        ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

}  // namespace utils

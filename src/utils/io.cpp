/*
 * Moves whole buffers through descriptors, retrying calls that a signal interrupts and going on
 * after short transfers. Reading by path opens the file, checks the type of the open descriptor
 * and hands it to the descriptor reader. A failed system call leaves its reason in errno, which
 * the path reader turns into its message.
 */
#include "utils/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace utils {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // After a short write only the rest is sent: 4 of 10 bytes written leaves 6.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool readAll(int fd, std::string& out, size_t limit) {
    out.clear();
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(chunk, static_cast<size_t>(n));
        // Checked after the append, so out ends longer than limit, and readWhole tells this
        // failure from a read error by that.
        if (out.size() > limit) return false;
    }
}

bool readWhole(const std::string& path, std::string& out, size_t limit, std::string* why) {
    // Opened without waiting: a FIFO would otherwise hold the open until some writer comes, forever.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (why) *why = std::strerror(errno);
        return false;
    }
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bool ok = regular && readAll(fd, out, limit);
    if (!ok && why) {
        *why = !regular              ? "not a regular file"
               : out.size() > limit ? "larger than " + std::to_string(limit) + " bytes"
                                    : std::strerror(errno);
    }
    ::close(fd);
    return ok;
}

}  // namespace utils

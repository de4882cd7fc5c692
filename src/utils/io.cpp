#include "utils/io.h"

#include <limits.h>
#include <sys/uio.h>

#include <algorithm>
#include <vector>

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

bool writeAll(int fd, std::initializer_list<std::string_view> pieces) {
    std::vector<iovec> left;
    for (std::string_view p : pieces)
        if (!p.empty()) left.push_back({const_cast<char*>(p.data()), p.size()});
    size_t first = 0;
    while (first < left.size()) {
        const ssize_t n = ::writev(fd, left.data() + first, static_cast<int>(std::min<size_t>(left.size() - first, IOV_MAX)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Past what went: the pieces written whole, then into the one written in part.
        for (auto done = static_cast<size_t>(n); done > 0;) {
            iovec& v = left[first];
            const size_t take = std::min(done, v.iov_len);
            v.iov_base = static_cast<char*>(v.iov_base) + take;
            v.iov_len -= take;
            done -= take;
            if (v.iov_len == 0) ++first;
        }
    }
    return true;
}

bool readAll(int fd, std::string& out, size_t limit) {
    out.clear();
    return appendAll(fd, out, limit);
}

bool appendAll(int fd, std::string& out, size_t limit) {
    // As much room as the file holds (and a byte more, to see its end in the same read), not more: what
    // the string grows by is filled first. Never much past the limit, whatever the file's size says.
    const size_t start = out.size();
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const size_t expected = regular && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    for (size_t room = std::min(expected, limit) + 1;; room = 65536) {
        const size_t at = out.size();
        out.resize(at + room);
        const ssize_t n = ::read(fd, out.data() + at, room);
        out.resize(at + static_cast<size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        if (out.size() - start > limit) return false;
        // A regular file reads short only at its end: no further read to see it.
        if (regular && static_cast<size_t>(n) < room) return true;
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

#include "scrapers/book/book.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "utils/io.h"
#include "utils/pending_file.h"

namespace scrapers {

namespace {

std::string chunkName(int64_t number) { return std::to_string(number) + ".txt"; }

std::string reason(const std::string& path) { return path + ": " + std::strerror(errno); }

}  // namespace

// Added as unsigned, because signed overflow is undefined. The largest jump gives the smallest
// int64_t, which assemble() then reports as a missing chunk.
int64_t firstChunk(int64_t jump) { return static_cast<int64_t>(static_cast<uint64_t>(jump) + 1); }

ChunkDir::ChunkDir(std::string path) : path_(std::move(path)) {
    // Each folder of the path is made and opened without following a link, the parent of a book's folder
    // too: a link in its place would have the chunks written wherever it points.
    int at = path_.starts_with('/') ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : AT_FDCWD;
    for (size_t from = 0; openErrno_ == 0 && at != -1;) {
        const size_t slash = path_.find('/', from);
        const bool last = slash == std::string::npos;
        const std::string part = path_.substr(from, last ? std::string::npos : slash - from);
        from = slash + 1;
        if (part.empty()) continue;
        const bool made = ::mkdirat(at, part.c_str(), 0777) == 0;
        // The first reason is the one to tell: a folder that could not be made cannot be opened either
        // (a read-only file system, not "No such file or directory" for the folder below it).
        if (!made && errno != EEXIST) openErrno_ = errno;
        const int fd = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && openErrno_ == 0) openErrno_ = errno == ELOOP ? ENOTDIR : errno;
        if (at != AT_FDCWD) ::close(at);
        at = fd;
        if (fd < 0) break;
        if (last) {
            made_ = made;
            fd_ = fd;
            if (openErrno_ != 0) {
                ::close(fd_);
                fd_ = -1;
            }
            break;
        }
    }
}

ChunkDir::~ChunkDir() {
    if (stateFd_ >= 0) ::close(stateFd_);
    if (fd_ >= 0) ::close(fd_);
}

namespace {

constexpr const char* stateName = "state.tsv";
// The first line of a state file of this layout, and of the one before it, which is read too (its
// lines lack the flags); older layouts are not read.
constexpr std::string_view stateHeader = "mjf-state\t3";
constexpr std::string_view previousStateHeader = "mjf-state\t2";

bool knownHeader(std::string_view line) {
    return line.starts_with(std::string(stateHeader) + "\t") || line.starts_with(std::string(previousStateHeader) + "\t");
}

int64_t modifiedNanos(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// The whole field has to be a number: "12" passes, while "12x", " 12" and an empty field are
// refused.
template <typename T>
bool number(std::string_view s, T& out) {
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// Empty fields are kept, so "a\t\tb" gives three; the header needs this when its answer is empty.
// The views point into the caller's text, which must outlive them.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (size_t at = 0;;) {
        size_t tab = line.find('\t', at);
        out.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
        if (tab == std::string_view::npos) return out;
        at = tab + 1;
    }
}

}  // namespace

std::optional<BookState> ChunkDir::readState(std::string* why) const {
    if (fd_ < 0) return std::nullopt;
    // Without waiting: a FIFO in its place must not hold the run.
    int fd = ::openat(fd_, stateName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT && why) *why = std::strerror(errno == ELOOP ? EINVAL : errno);
        return std::nullopt;
    }
    struct stat st;
    std::string text;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    bool ok = regular && utils::readAll(fd, text, size_t{256} << 20);
    ::close(fd);
    if (!ok) {
        if (why) *why = regular ? "cannot be read" : "not a regular file";
        return std::nullopt;
    }
    BookState state;
    bool headerSeen = false;
    for (size_t at = 0;;) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break;  // a line cut short by a stopped run
        std::string_view line(text.data() + at, nl - at);
        at = nl + 1;
        std::vector<std::string_view> f = fields(line);
        if (!headerSeen) {
            if (f.size() != 4 || !knownHeader(line)) {
                if (why) *why = "written by another version";
                return std::nullopt;
            }
            state.catalogue = f[2];
            state.answer = f[3];
            headerSeen = true;
            continue;
        }
        int64_t n = 0;
        ChunkRecord r;
        if ((f.size() != 5 && f.size() != 6) || !number(f[0], n) || n < 1 || !number(f[2], r.size) ||
            !number(f[3], r.modified) || !number(f[4], r.titleBytes))
            continue;
        r.page = f[1];
        r.incomplete = f.size() == 6 && f[5] == "i";
        // An entry counts only while its chunk is there, as a file of ours, as it was written.
        struct stat chunk;
        if (::fstatat(fd_, chunkName(n).c_str(), &chunk, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(chunk.st_mode) || static_cast<uint64_t>(chunk.st_size) != r.size || modifiedNanos(chunk) != r.modified ||
            r.titleBytes > r.size)
            continue;
        state.chunks[n] = std::move(r);
    }
    if (!headerSeen) {
        if (why) *why = "empty";
        return std::nullopt;
    }
    return state;
}

namespace {

std::string stateLine(int64_t number, const ChunkRecord& r) {
    return std::to_string(number) + "\t" + r.page + "\t" + std::to_string(r.size) + "\t" + std::to_string(r.modified) +
           "\t" + std::to_string(r.titleBytes) + (r.incomplete ? "\ti\n" : "\t-\n");
}

}  // namespace

bool ChunkDir::startState(const BookState& kept, std::string* why) {
    if (fd_ < 0) {
        if (why) *why = std::strerror(openErrno_);
        return false;
    }
    // The same shape as the header check in readState(): both have to change together.
    std::string text = std::string(stateHeader) + "\t" + kept.catalogue + "\t" + kept.answer + "\n";
    for (const auto& [n, r] : kept.chunks) text += stateLine(n, r);
    utils::PendingFile file(path_ + "/" + stateName);
    std::string err;
    if (!file.open(&err) || !file.write(text, &err) || !file.commit(&err)) {
        if (why) *why = err;
        return false;
    }
    // A second call lets go of the descriptor from the first.
    if (stateFd_ >= 0) ::close(stateFd_);
    // Opened after the commit, because the rename puts a new file at the name; a descriptor from
    // before would go on appending to the old one.
    stateFd_ = ::openat(fd_, stateName, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (stateFd_ < 0 && why) *why = std::strerror(errno);
    return stateFd_ >= 0;
}

// Does nothing unless startState() succeeded. A failed append is ignored: the chunk itself is
// complete, and a later run merely finds no record of it.
void ChunkDir::record(int64_t number, const ChunkRecord& chunk) const {
    if (stateFd_ < 0) return;
    const std::string line = stateLine(number, chunk);
    // Appended in one write: lines from several workers never interleave.
    (void)!::write(stateFd_, line.data(), line.size());
}

void ChunkDir::removeStaleState() const {
    struct stat st;
    if (fd_ >= 0 && ::fstatat(fd_, stateName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        ::unlinkat(fd_, stateName, 0);
}

std::string ChunkDir::chunkPath(int64_t number) const { return path_ + "/" + chunkName(number); }

bool ChunkDir::write(int64_t number, std::string_view title, std::string_view body, std::string* err,
                     ChunkRecord* record) const {
    const std::string name = chunkName(number);
    if (fd_ < 0) {
        errno = openErrno_;
        if (err) *err = reason(chunkPath(number));
        return false;
    }
    int fd = createChunk(name);
    if (fd < 0) {
        if (err) *err = reason(chunkPath(number));
        return false;
    }
    // Unbuffered, and in one write: the chunk is complete in the file before the chapter counts as
    // finished.
    struct stat st;
    if (!utils::writeAll(fd, {title, "\n\n", body}) || (record && ::fstat(fd, &st) != 0)) {
        if (err) *err = reason(chunkPath(number));
        ::close(fd);
        ::unlinkat(fd_, name.c_str(), 0);
        return false;
    }
    ::close(fd);
    if (record) {
        record->size = static_cast<uint64_t>(st.st_size);
        record->modified = modifiedNanos(st);
        record->titleBytes = title.size();
    }
    return true;
}

bool ChunkDir::renumber(const std::vector<std::pair<int64_t, int64_t>>& moves) const {
    if (fd_ < 0) return false;
    // Out of the way first, then into place: a move may take the number another one leaves.
    auto aside = [](int64_t n) { return ".renumber-" + std::to_string(n); };
    bool ok = true;
    for (const auto& [from, to] : moves)
        ok = ::renameat(fd_, chunkName(from).c_str(), fd_, aside(from).c_str()) == 0 && ok;
    for (const auto& [from, to] : moves)
        ok = ::renameat(fd_, aside(from).c_str(), fd_, chunkName(to).c_str()) == 0 && ok;
    return ok;
}

int ChunkDir::createChunk(const std::string& name) const {
    // Every worker makes its files in this one directory, and the kernel serialises that on the
    // directory's lock, spinning while another holds it: here they wait their turn asleep instead.
    std::lock_guard turn(creating_);
    // A file of that number (an older chunk, a link) is replaced, never followed or written through.
    int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST && ::unlinkat(fd_, name.c_str(), 0) == 0)
        fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return fd;
}

bool ChunkDir::read(int64_t number, std::string& out) const {
    out.clear();
    return append(number, out);
}

bool ChunkDir::append(int64_t number, std::string& out) const {
    if (fd_ < 0) return false;
    int fd = ::openat(fd_, chunkName(number).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = utils::appendAll(fd, out);
    ::close(fd);
    return ok;
}

// Flag i stands for chunk i + 1. A chunk already gone counts as removed, and rmdir refuses a
// directory that still holds something, a state file included.
bool ChunkDir::removeWritten(const std::vector<char>& written) const {
    if (fd_ < 0) return true;
    bool ok = true;
    for (size_t i = 0; i < written.size(); ++i)
        if (written[i] && ::unlinkat(fd_, chunkName(static_cast<int64_t>(i) + 1).c_str(), 0) != 0 && errno != ENOENT)
            ok = false;
    // Whatever else is in it is not ours: then the directory stays.
    ::rmdir(path_.c_str());
    return ok;
}

RunLock::~RunLock() {
    if (fd_ >= 0) ::close(fd_);
}

RunLock::Outcome RunLock::take(const std::string& path, long* holder) {
    for (;;) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
        // A link (dangling or not) or a directory in the lock's place is no lock anyone could hold.
        if (fd < 0) return errno == ELOOP || errno == EISDIR ? Outcome::NotAFile : Outcome::Unavailable;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return Outcome::NotAFile;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool busy = errno == EWOULDBLOCK;
            std::string text;
            long pid = 0;
            if (busy && utils::readAll(fd, text, 32)) {
                while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
                if (!number(std::string_view(text), pid)) pid = 0;
            }
            ::close(fd);
            if (holder) *holder = pid;
            return busy ? Outcome::Busy : Outcome::Unavailable;
        }
        // The file we locked must still be the one at the path: one that was replaced in between is no
        // lock anyone else would see.
        struct stat now;
        if (::stat(path.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
            ::close(fd);
            continue;
        }
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
        fd_ = fd;
        return Outcome::Taken;
    }
}

void ChunkDir::removeIfMadeAndEmpty() const {
    // rmdir itself is the test for emptiness: it fails on a directory with anything in it.
    if (made_) ::rmdir(path_.c_str());
}

std::string bookFileName(std::string_view title, std::string_view extension) {
    std::string stem;
    for (size_t i = 0; i < title.size(); ++i) {
        const auto ch = static_cast<unsigned char>(title[i]);
        // C1 controls are U+0080..U+009F, in UTF-8 0xC2 followed by 0x80..0x9F.
        const bool c1 = ch == 0xC2 && i + 1 < title.size() && static_cast<unsigned char>(title[i + 1]) <= 0x9F &&
                        static_cast<unsigned char>(title[i + 1]) >= 0x80;
        if (ch == '/' || ch < 0x20 || ch == 0x7F) {
            stem += '_';
        } else if (c1) {
            // Both bytes of the control become one "_", so the second is stepped over.
            stem += '_';
            ++i;
        } else {
            stem += static_cast<char>(ch);
        }
    }
    // Leading dots only: "..a" becomes "__a", while "a.b" stays. This rules out hidden files and
    // the names "." and "..".
    for (char& ch : stem) {
        if (ch != '.') break;
        ch = '_';
    }
    if (stem.empty()) stem = "_";
    // 255 - 4 = 251 bytes for ".txt", 250 for ".epub".
    const size_t room = 255 - extension.size();
    if (stem.size() > room) {
        // With 84 characters of three bytes, 252 in all, the cut at 251 falls inside the last one
        // and moves back to 249, keeping 83 whole characters.
        size_t cut = room;
        // Back to the start of the character the cut falls in.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem + std::string(extension);
}

bool titleRenamed(std::string_view title) { return title.empty() || title.front() == '.'; }

namespace {

constexpr const char* ownerAttribute = "user.mjf.catalogue";

}  // namespace

std::string fileOwner(const std::string& path) {
    char value[4096];
    const ssize_t n = ::lgetxattr(path.c_str(), ownerAttribute, value, sizeof value);
    return n > 0 ? std::string(value, static_cast<size_t>(n)) : std::string();
}

std::string folderOwner(const std::string& dir) {
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d < 0) return {};
    const int fd = ::openat(d, stateName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    ::close(d);
    if (fd < 0) return {};
    char head[4096];
    struct stat st;
    const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, head, sizeof head) : -1;
    ::close(fd);
    if (n <= 0) return {};
    std::string_view line(head, static_cast<size_t>(n));
    line = line.substr(0, line.find('\n'));
    std::vector<std::string_view> f = fields(line);
    return f.size() == 4 && knownHeader(line) ? std::string(f[2]) : std::string();
}

void markOwner(const std::string& path, std::string_view catalogueKey) {
    (void)::lsetxattr(path.c_str(), ownerAttribute, catalogueKey.data(), catalogueKey.size(), 0);
}

std::pair<int64_t, std::string> chapterNumbers(const std::vector<char>& picked) {
    int64_t count = 0;
    std::string numbers;
    for (size_t i = 0; i < picked.size(); ++i) {
        if (!picked[i]) continue;
        if (++count <= 10) numbers += (count > 1 ? "、" : "") + std::to_string(i + 1);
    }
    if (count > 10) numbers += "…";
    return {count, numbers};
}

AssemblyResult assemble(const ChunkDir& chunks, const std::string& path, int64_t count, int64_t jump,
                        const std::vector<char>& written) {
    utils::PendingFile book(path);
    std::string err;
    if (!book.open(&err)) return {Assembly::CreateFailed, 0, err};
    // Chunks are read straight into a buffer that goes out a megabyte at a time.
    constexpr size_t flushAt = size_t{1} << 20;
    std::string buf;
    buf.reserve(flushAt + (size_t{256} << 10));
    for (int64_t n = firstChunk(jump); n <= count; ++n) {
        bool failedNow = n < 1 || !written[static_cast<size_t>(n - 1)];
        if (failedNow || !chunks.append(n, buf)) return {Assembly::ChunkMissing, n, ""};
        buf += "\n\n";
        if (buf.size() >= flushAt) {
            if (!book.write(buf, &err)) return {Assembly::WriteFailed, 0, err};
            buf.clear();
        }
    }
    if (!book.write(buf, &err) || !book.commit(&err)) return {Assembly::WriteFailed, 0, err};
    return {};
}

}  // namespace scrapers

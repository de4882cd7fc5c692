#include "scrapers/book/book.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scrapers/book/epub.h"
#include "utils/io.h"
#include "utils/pending_file.h"

namespace scrapers {

namespace {

std::string chunkName(int64_t number) { return std::to_string(number) + ".txt"; }

std::string reason(const std::string& path) { return path + ": " + std::strerror(errno); }

// The first chunk number to join: jump+1, wrapping around at the top as 64-bit arithmetic does.
int64_t firstChunk(int64_t jump) { return static_cast<int64_t>(static_cast<uint64_t>(jump) + 1); }

}  // namespace

ChunkDir::ChunkDir(std::string path) : path_(std::move(path)) {
    made_ = ::mkdir(path_.c_str(), 0777) == 0;
    fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

ChunkDir::~ChunkDir() {
    if (stateFd_ >= 0) ::close(stateFd_);
    if (fd_ >= 0) ::close(fd_);
}

namespace {

constexpr const char* stateName = "state.tsv";

}  // namespace

std::map<int64_t, std::string> ChunkDir::readState() const {
    std::map<int64_t, std::string> state;
    if (fd_ < 0) return state;
    int fd = ::openat(fd_, stateName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return state;
    std::string text;
    bool ok = utils::readAll(fd, text, size_t{64} << 20);
    ::close(fd);
    if (!ok) return state;
    for (size_t at = 0;;) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) break;  // a line cut short by a stopped run
        std::string_view line(text.data() + at, nl - at);
        at = nl + 1;
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos || tab == 0 || tab > 18) continue;
        int64_t n = 0;
        bool digits = true;
        for (char ch : line.substr(0, tab)) {
            if (ch < '0' || ch > '9') digits = false;
            else n = n * 10 + (ch - '0');
        }
        if (!digits || n < 1) continue;
        struct stat st;
        // An entry counts only while its chunk is there, as a file of ours.
        if (::fstatat(fd_, chunkName(n).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        state[n] = std::string(line.substr(tab + 1));
    }
    return state;
}

bool ChunkDir::startState(const std::map<int64_t, std::string>& kept) {
    if (fd_ < 0) return false;
    std::string text;
    for (const auto& [n, url] : kept) text += std::to_string(n) + "\t" + url + "\n";
    utils::PendingFile file(path_ + "/" + stateName);
    if (!file.open(nullptr) || !file.write(text, nullptr) || !file.commit(nullptr)) return false;
    stateFd_ = ::openat(fd_, stateName, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    return stateFd_ >= 0;
}

void ChunkDir::record(int64_t number, std::string_view url) const {
    if (stateFd_ < 0) return;
    std::string line = std::to_string(number) + "\t" + std::string(url) + "\n";
    // Appended in one write: lines from several workers never interleave.
    (void)!::write(stateFd_, line.data(), line.size());
}

std::string ChunkDir::chunkPath(int64_t number) const { return path_ + "/" + chunkName(number); }

bool ChunkDir::write(int64_t number, std::string_view title, std::string_view body, std::string* err) const {
    const std::string name = chunkName(number);
    if (fd_ < 0) {
        errno = ENOTDIR;
        if (err) *err = reason(chunkPath(number));
        return false;
    }
    ::unlinkat(fd_, name.c_str(), 0);
    int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (err) *err = reason(chunkPath(number));
        return false;
    }
    // Unbuffered: the chunk is complete in the file before the chapter counts as finished.
    std::string head(title);
    head += "\n\n";
    if (!utils::writeAll(fd, head) || !utils::writeAll(fd, body)) {
        if (err) *err = reason(chunkPath(number));
        ::close(fd);
        ::unlinkat(fd_, name.c_str(), 0);
        return false;
    }
    ::close(fd);
    return true;
}

bool ChunkDir::read(int64_t number, std::string& out) const {
    if (fd_ < 0) return false;
    int fd = ::openat(fd_, chunkName(number).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = utils::readAll(fd, out);
    ::close(fd);
    return ok;
}

bool ChunkDir::removeWritten(const std::vector<char>& written) const {
    if (fd_ < 0) return true;
    bool ok = true;
    if (::unlinkat(fd_, stateName, 0) != 0 && errno != ENOENT) ok = false;
    for (size_t i = 0; i < written.size(); ++i)
        if (written[i] && ::unlinkat(fd_, chunkName(static_cast<int64_t>(i) + 1).c_str(), 0) != 0 && errno != ENOENT)
            ok = false;
    // Whatever else is in it is not ours: then the directory stays.
    ::rmdir(path_.c_str());
    return ok;
}

void ChunkDir::removeIfMadeAndEmpty() const {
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
            stem += '_';
            ++i;
        } else {
            stem += static_cast<char>(ch);
        }
    }
    for (char& ch : stem) {
        if (ch != '.') break;
        ch = '_';
    }
    if (stem.empty()) stem = "_";
    const size_t room = 255 - extension.size();
    if (stem.size() > room) {
        size_t cut = room;
        // Back to the start of the character the cut falls in.
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
        stem.resize(cut);
    }
    return stem + std::string(extension);
}

bool titleRenamed(std::string_view title) { return title.empty() || title.front() == '.'; }

AssemblyResult assemble(const ChunkDir& chunks, std::string_view title, int64_t count, int64_t jump,
                        const std::vector<char>& written) {
    utils::PendingFile book(bookFileName(title));
    std::string err;
    if (!book.open(&err)) return {Assembly::CreateFailed, 0, err};
    std::string buf;
    buf.reserve(8192);
    std::string chunk;
    for (int64_t n = firstChunk(jump); n <= count; ++n) {
        bool failedNow = n < 1 || !written[static_cast<size_t>(n - 1)];
        if (failedNow || !chunks.read(n, chunk)) return {Assembly::ChunkMissing, n, ""};
        buf += chunk;
        buf += "\n\n";
        if (buf.size() >= 4096) {
            if (!book.write(buf, &err)) return {Assembly::WriteFailed, 0, err};
            buf.clear();
        }
    }
    if (!book.write(buf, &err) || !book.commit(&err)) return {Assembly::WriteFailed, 0, err};
    return {};
}

bool writeEpubBook(const ChunkDir& chunks, std::string_view title, std::string_view source, int64_t count,
                   int64_t jump, std::string* err) {
    EpubBook book{std::string(title), std::string(source), {}};
    std::string chunk;
    for (int64_t n = firstChunk(jump); n <= count; ++n) {
        // The text book was joined from these very chunks a moment ago.
        if (!chunks.read(n, chunk)) {
            if (err) *err = reason(chunks.chunkPath(n));
            return false;
        }
        size_t split = chunk.find("\n\n");
        if (split == std::string::npos) split = chunk.size();
        book.chapters.push_back({chunk.substr(0, split), split < chunk.size() ? chunk.substr(split + 2) : std::string()});
    }
    // A book of no chapters (all of them jumped) makes no valid EPUB; its empty text book is the answer.
    if (book.chapters.empty()) return true;
    return writeEpub(bookFileName(title, ".epub"), book, err);
}

}  // namespace scrapers

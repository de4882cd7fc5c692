/*
 * Stores chapters as numbered text chunks and joins them into finished editions. writeChunk() puts
 * title, blank line and body into one file; assemble() copies the chunks in number order into a
 * temporary file and renames that to the book's name. writeEpubBook() reads the same chunks again
 * and splits them back into title and body, so it has to run while they are still there.
 */
#include "scrapers/book.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scrapers/epub.h"
#include "utils/io.h"

namespace scrapers {

std::string chunkPath(const std::string& dir, int64_t number) { return dir + "/" + std::to_string(number) + ".txt"; }

bool writeChunk(const std::string& dir, int64_t number, std::string_view title, std::string_view body) {
    const std::string path = chunkPath(dir, number);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Unbuffered: the chunk is complete in the file before the chapter counts as finished.
    std::string head(title);
    head += "\n\n";
    if (!utils::writeAll(fd, head) || !utils::writeAll(fd, body)) {
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    ::close(fd);
    return true;
}

std::string bookFileName(std::string_view title, std::string_view extension) {
    std::string file(title);
    file += extension;
    for (char& ch : file)
        if (ch == '/') ch = '_';
    return file;
}

namespace {

// Collects writes into 4 KiB pieces; the temporary file goes on any failure.
struct BookWriter {
    int fd;
    std::string temp;
    std::string buf;
    bool ok = true;

    // The size is checked after appending, so a chunk above 4096 bytes goes out whole.
    void write(std::string_view data) {
        buf += data;
        if (buf.size() >= 4096) flush();
    }
    // After one failed write later pieces are dropped; `ok` stays false for assemble() to see.
    void flush() {
        if (ok && !utils::writeAll(fd, buf)) ok = false;
        buf.clear();
    }
    // For use while `fd` is still open, since it closes it.
    AssemblyResult fail(Assembly outcome, int64_t chunk = 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        return {outcome, chunk};
    }
};

}  // namespace

AssemblyResult assemble(const std::string& dir, std::string_view title, int64_t count, int64_t jump,
                        const std::vector<char>& written) {
    const std::string file = bookFileName(title);
    // In the same directory as the book, so that the rename stays within one file system. mkstemp
    // fills in the X's, and `temp` then holds the real name.
    std::string temp = "." + file + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return {Assembly::CreateFailed, 0};
    // mkstemp makes the file private to its owner. The mask can be read only by setting it; 022
    // gives mode 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    BookWriter out{fd, temp, {}};
    out.buf.reserve(8192);
    std::string chunk;
    for (int64_t n = jump + 1; n <= count; ++n) {
        // A negative jump can make n 0 or less, which must not reach the index. `written` needs at
        // least `count` entries.
        bool failedNow = n < 1 || !written[static_cast<size_t>(n - 1)];
        if (failedNow || !utils::readWhole(chunkPath(dir, n), chunk)) return out.fail(Assembly::ChunkMissing, n);
        out.write(chunk);
        out.write("\n\n");
        if (!out.ok) return out.fail(Assembly::WriteFailed);
    }
    out.flush();
    // Synced before the rename, so that the book's name does not come to stand for data not yet on
    // disk.
    if (!out.ok || ::fsync(fd) != 0) return out.fail(Assembly::WriteFailed);
    if (::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        // Not through fail(): the descriptor has already been closed.
        return {Assembly::WriteFailed, 0};
    }
    return {};
}

bool writeEpubBook(const std::string& dir, std::string_view title, std::string_view source, int64_t count,
                   int64_t jump) {
    EpubBook book{std::string(title), std::string(source), {}};
    std::string chunk;
    for (int64_t n = jump + 1; n <= count; ++n) {
        // The text book was joined from these very chunks a moment ago.
        if (!utils::readWhole(chunkPath(dir, n), chunk)) return false;
        size_t split = chunk.find("\n\n");
        if (split == std::string::npos) split = chunk.size();
        // "A\n\nB" splits at 1: the title is "A", the body starts at 3.
        book.chapters.push_back({chunk.substr(0, split), split < chunk.size() ? chunk.substr(split + 2) : std::string()});
    }
    // A book of no chapters (all of them jumped) makes no valid EPUB; its empty text book is the answer.
    if (book.chapters.empty()) return true;
    std::string err;
    return writeEpub(bookFileName(title, ".epub"), book, &err);
}

}  // namespace scrapers

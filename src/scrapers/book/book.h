// The book on disk: a chunk file per chapter while the run goes, the book file joined from them at its end.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace scrapers {

// What the state file says of one chunk: the page it was written from, and the file as it was written,
// so that a chunk another program or run has written since is never taken for it.
struct ChunkRecord {
    std::string page;        // the chapter's page, as samePageKey writes it
    uint64_t size = 0;       // the chunk file's size,
    int64_t modified = 0;    // and its modification time in nanoseconds, when it was written
    uint64_t titleBytes = 0;  // how much of the chunk is the title, so that a title with "\n\n" splits right
    bool incomplete = false;  // a page the chapter goes on in was not there yet: the next update fetches it again
};

// The state file of a resumed book: which catalogue, the answer given to the question, and every
// chunk completely written.
struct BookState {
    std::string catalogue;  // the catalogue's page key; a state of another catalogue is not used
    std::string answer;     // "y" or "n", or empty where no question was asked
    std::map<int64_t, ChunkRecord> chunks;
};

// The chunk directory of a run, opened once, never through a link: a link or a file in its place makes
// every chunk fail to be created, as a directory without write permission does.
class ChunkDir {
public:
    // Creates the directory when it is missing, its parent too (remembering that this run made it),
    // and opens it.
    explicit ChunkDir(std::string path);
    ~ChunkDir();
    ChunkDir(const ChunkDir&) = delete;
    ChunkDir& operator=(const ChunkDir&) = delete;

    const std::string& path() const { return path_; }

    // "<path>/<number>.txt"; chunk numbers start at 1.
    std::string chunkPath(int64_t number) const;

    // The chunk of one chapter: the title, "\n\n", the body, nothing else, in a file created anew (an
    // older chunk of that number is removed first, a link is never followed). False with `err` set when
    // it could not be written; a chunk cut short is removed, so it can never be joined as the chapter.
    // `record`, when given, is filled with what the state file needs to know of the chunk.
    bool write(int64_t number, std::string_view title, std::string_view body, std::string* err,
               ChunkRecord* record = nullptr) const;

    bool read(int64_t number, std::string& out) const;
    // Appends chunk `number` to `out`.
    bool append(int64_t number, std::string& out) const;

    // Gives chunks new numbers, each move (from, to) at once however they overlap; a chunk at a number
    // a move takes is replaced. False when one could not be moved.
    bool renumber(const std::vector<std::pair<int64_t, int64_t>>& moves) const;

    // Removes the chunks flagged in `written` (the ones this run wrote or took from an earlier one),
    // then the directory when nothing else is left in it. False when one of our own files could not be
    // removed.
    bool removeWritten(const std::vector<char>& written) const;

    // After a failure: the directory goes only when this run made it and nothing is in it.
    void removeIfMadeAndEmpty() const;

    // A state file left by an older run in a shared chunk directory: its chunks are being replaced.
    void removeStaleState() const;

    // The state file ("state.tsv"): what an earlier run recorded, for chunks still there as it wrote
    // them. Nullopt when there is none; nullopt with `why` set when one is there but cannot be read (not
    // a regular file, unreadable, of another layout).
    std::optional<BookState> readState(std::string* why) const;

    // Starts this run's state file with what is still valid, written whole under a temporary name and
    // renamed into place; later chunks are added by record(). False with `why` set when it could not be
    // written: the run then goes on without recording.
    bool startState(const BookState& kept, std::string* why);

    // Adds one chunk, completely written, to the state file: one line in one write, so that a run
    // stopped at any moment leaves whole lines (a torn last line is not read back).
    void record(int64_t number, const ChunkRecord& chunk) const;

private:
    int createChunk(const std::string& name) const;

    std::string path_;
    mutable std::mutex creating_;
    int fd_ = -1;
    int openErrno_ = 0;  // why the directory could not be made or opened
    bool made_ = false;
    int stateFd_ = -1;
};

// A lock file of ours, held with flock for as long as the object lives, so that two runs never write
// into the same chunks at once. A process that ends, however it ends, lets go of it.
class RunLock {
public:
    RunLock() = default;
    ~RunLock();
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    enum class Outcome { Taken, Busy, NotAFile, Unavailable };
    // Busy: another process holds it; `holder` is its pid when it wrote one. NotAFile: a link, a
    // directory, a FIFO or the like stands at the path. Unavailable: the file could not be made (an
    // unwritable directory, which the chunks will then fail on too).
    Outcome take(const std::string& path, long* holder);

private:
    int fd_ = -1;
};

// The title names a file in the current directory only: path separators and control characters
// become "_", so do leading dots (an empty title is "_"), and the name is cut at a character boundary
// so that it fits in 255 bytes with its extension.
std::string bookFileName(std::string_view title, std::string_view extension = ".txt");

// A title that could not name a file as it is: empty, or starting with a dot.
bool titleRenamed(std::string_view title);

// Which catalogue a book is kept for, so that two books whose titles make one name never take each
// other's place: the catalogue's page key that a book file of ours carries (in an extended attribute),
// or that the state file of a book's folder names. Empty when nothing says (a file of another program,
// one written before, a file system without extended attributes): such a file is the book's own.
std::string fileOwner(const std::string& path);
std::string folderOwner(const std::string& dir);
// Marks a book file just written as this catalogue's; where the file system keeps no such mark, nothing.
void markOwner(const std::string& path, std::string_view catalogueKey);

// How many of the chapters are flagged in `picked` (one flag per chapter position), and the chunk
// numbers of the first ten as a line names them ("5、9、12", "…" after more).
std::pair<int64_t, std::string> chapterNumbers(const std::vector<char>& picked);

enum class Assembly { Done, CreateFailed, ChunkMissing, WriteFailed };

struct AssemblyResult {
    Assembly outcome = Assembly::Done;
    int64_t chunk = 0;  // the missing chunk's number
    std::string detail;  // the path and the system's reason of a failed create or write
};

// The first chunk of the book after `jump` chapters: jump+1, wrapping around at the top of the 64-bit
// range as it always has. The text book and the EPUB start there alike.
int64_t firstChunk(int64_t jump);

// Joins chunks jump+1..count, each followed by "\n\n", into the book file at `path`. The book is
// written under a temporary name and renamed into place only when complete, so a failure leaves any
// older book as it was. `written` holds one flag per chapter, set when this run wrote its chunk: an
// older chunk of a chapter that failed now is never joined. jump+1 wraps around at the top of the
// 64-bit range, as it always has.
AssemblyResult assemble(const ChunkDir& chunks, const std::string& path, int64_t count, int64_t jump,
                        const std::vector<char>& written);

}  // namespace scrapers

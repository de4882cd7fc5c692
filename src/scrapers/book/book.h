// The book on disk: a chunk file per chapter while the run goes, the book file joined from them at its end.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace scrapers {

// The chunk directory of a run, opened once, never through a link: a link or a file in its place makes
// every chunk fail to be created, as a directory without write permission does.
class ChunkDir {
public:
    // Creates the directory when it is missing (remembering that this run made it) and opens it.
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
    bool write(int64_t number, std::string_view title, std::string_view body, std::string* err) const;

    bool read(int64_t number, std::string& out) const;

    // Removes the chunks flagged in `written` (the ones this run wrote or took from an earlier one) and
    // the state file, then the directory when nothing else is left in it. False when one of our own
    // files could not be removed.
    bool removeWritten(const std::vector<char>& written) const;

    // After a failure: the directory goes only when this run made it and nothing is in it.
    void removeIfMadeAndEmpty() const;

    // The state file of resumed runs ("state.tsv": a line "<chunk number>\t<chapter URL>" for each chunk
    // completely written): what an earlier run recorded, for chunks that are still there. Empty when
    // there is no state file or it cannot be read.
    std::map<int64_t, std::string> readState() const;

    // Starts this run's state file with the entries still valid, written whole under a temporary name
    // and renamed into place; later chunks are added by record(). False when it could not be written.
    bool startState(const std::map<int64_t, std::string>& kept);

    // Adds one chunk, completely written, to the state file: one line in one write, so that a run
    // stopped at any moment leaves whole lines (a torn last line is not read back).
    void record(int64_t number, std::string_view url) const;

private:
    std::string path_;
    int fd_ = -1;
    bool made_ = false;
    int stateFd_ = -1;
};

// The title names a file in the current directory only: path separators and control characters
// become "_", so do leading dots (an empty title is "_"), and the name is cut at a character boundary
// so that it fits in 255 bytes with its extension.
std::string bookFileName(std::string_view title, std::string_view extension = ".txt");

// A title that could not name a file as it is: empty, or starting with a dot.
bool titleRenamed(std::string_view title);

enum class Assembly { Done, CreateFailed, ChunkMissing, WriteFailed };

struct AssemblyResult {
    Assembly outcome = Assembly::Done;
    int64_t chunk = 0;  // the missing chunk's number
    std::string detail;  // the path and the system's reason of a failed create or write
};

// Joins chunks jump+1..count, each followed by "\n\n", into the book file of `title`. The book is
// written under a temporary name and renamed into place only when complete, so a failure leaves any
// older book as it was. `written` holds one flag per chapter, set when this run wrote its chunk: an
// older chunk of a chapter that failed now is never joined. jump+1 wraps around at the top of the
// 64-bit range, as it always has.
AssemblyResult assemble(const ChunkDir& chunks, std::string_view title, int64_t count, int64_t jump,
                        const std::vector<char>& written);

// Writes the EPUB edition of the book beside its text file, from the same chunks. False, with nothing
// left at its name or under a temporary one and `err` set, when it cannot be written.
bool writeEpubBook(const ChunkDir& chunks, std::string_view title, std::string_view source, int64_t count,
                   int64_t jump, std::string* err);

}  // namespace scrapers

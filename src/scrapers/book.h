// The book on disk: a chunk file per chapter while the run goes, the book file joined from them at its end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scrapers {

// "<dir>/<number>.txt"; chunk numbers start at 1.
std::string chunkPath(const std::string& dir, int64_t number);

// The chunk of one chapter: the title, "\n\n", the body, nothing else. False when it could not be
// written; a chunk cut short is removed, so it can never be joined as if it were the chapter.
bool writeChunk(const std::string& dir, int64_t number, std::string_view title, std::string_view body);

// The title names a file in the current directory only: path separators become "_".
std::string bookFileName(std::string_view title, std::string_view extension = ".txt");

enum class Assembly { Done, CreateFailed, ChunkMissing, WriteFailed };

struct AssemblyResult {
    Assembly outcome = Assembly::Done;
    int64_t chunk = 0;  // the missing chunk's number
};

// Joins chunks jump+1..count of `dir`, each followed by "\n\n", into the book file of `title`. The book
// is written to a temporary file renamed into place only when complete, so a failure leaves any older
// book as it was. `written` holds one flag per chapter, set when this run wrote its chunk: an older
// chunk of a chapter that failed now is never joined.
AssemblyResult assemble(const std::string& dir, std::string_view title, int64_t count, int64_t jump,
                        const std::vector<char>& written);

// Writes the EPUB edition of the book beside its text file, from the same chunks. False, with nothing
// left at its name or under a temporary one, when it cannot be written.
bool writeEpubBook(const std::string& dir, std::string_view title, std::string_view source, int64_t count,
                   int64_t jump);

}  // namespace scrapers

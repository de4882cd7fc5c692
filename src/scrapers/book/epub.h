// An EPUB 3 edition of the book, written beside its text file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scrapers/book/cover.h"

namespace scrapers {

struct EpubChapter {
    std::string title;
    std::string body;  // lines separated by '\n', as in the text file
};

struct EpubBook {
    std::string title;
    std::string source;  // the catalogue URL, without user information; the book's identifier is derived from it
    std::vector<EpubChapter> chapters;
    std::string author;  // empty when unknown
    std::string intro;   // lines separated by '\n'
    std::string lang;    // a language tag, as <html lang> gives it; empty or implausible: Chinese
    Cover cover;         // as acceptCover made it; no bytes: no cover
};

// "urn:uuid:" and the name-based UUID (version 5, SHA-1) of source in the
// URL namespace: the same catalogue always gives the same identifier, so a
// reader takes a book downloaded again for the same book. Empty only when
// the hash cannot be computed.
std::string epubIdentifier(std::string_view source);

// The language tag the book is written with: `tag` when it is a well-formed
// BCP 47 tag of a two- or three-letter language ("_" read as "-", as some
// sites write "zh_CN"), else "zh".
std::string epubLanguage(std::string_view tag);

// Whether epubLanguage takes `tag` as it is.
bool plausibleLanguage(std::string_view tag);

// Writes the book as an EPUB 3 file at path: a cover page when there is a
// cover (the image fitted to the screen),
// a title page (title, author, intro), then one XHTML document per chapter,
// its title as an <h2> and a <p> per line that is not blank, all linked to
// one stylesheet, and a navigation document listing every chapter. Lines
// lose their leading U+3000 and spaces: the stylesheet indents paragraphs.
// The author and intro, when not blank, are the creator and description, in
// the language epubLanguage(lang) gives; last modified now. A blank title is
// replaced by the chapter's number, a blank book title by the file name's
// stem. Text that XML cannot hold is left out (control characters, U+FFFE,
// U+FFFF) or replaced (bytes that are not UTF-8 become U+FFFD). The file is
// written under a temporary name in path's directory and renamed to path
// when complete; on failure nothing is left at either name (an older file at
// path stays), the function returns false, and *err (err may be null) says
// why. A book needs at least one chapter.
bool writeEpub(const std::string& path, const EpubBook& book, std::string* err);

class ChunkDir;

// The EPUB edition of the book beside its text file, at `path`, from the same
// chunks jump+1..count. `titleBytes[n - 1]` is how long chunk n's title is (negative: unknown, then the
// title ends at its first "\n\n"). A book of no chapters (all of them jumped) is no EPUB: true, and
// nothing is written. False, with nothing left at its name or under a temporary one and `err` set, when
// it cannot be written.
bool writeEpubBook(const ChunkDir& chunks, EpubBook book, const std::string& path, int64_t count, int64_t jump,
                   const std::vector<int64_t>& titleBytes, std::string* err);

}  // namespace scrapers

// A book's cover: the bytes a catalogue names, taken only when they are a picture a reader shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scrapers {

// Covers are a few hundred pixels a side; a bound on what a small file may unpack to.
inline constexpr uint32_t maxCoverSide = 4096;

struct Cover {
    std::string bytes;      // a JPEG, PNG or GIF as it came; a WebP made a PNG
    std::string mediaType;  // of `bytes`: "image/jpeg", "image/png" or "image/gif"
    uint32_t width = 0, height = 0;
};

// "image/jpeg", "image/png", "image/gif" or "image/webp", read from the first bytes of an image; empty
// for anything else.
std::string coverMediaType(std::string_view bytes);

// The cover the bytes make: decoded (the first frame of a GIF) to know that they are the picture they
// claim to be and how large it is, at most maxCoverSide a side; a WebP, which EPUB readers need not show,
// as a PNG. Nullopt with `why` (for the reader's line) otherwise.
std::optional<Cover> acceptCover(std::string_view bytes, std::string* why);

}  // namespace scrapers

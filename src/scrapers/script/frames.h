// What mjf and its script helper (mjf-script) say to each other over their socket: frames of a 4-byte
// length and a payload, a payload being a kind byte and fields. Both sides encode and decode here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace scrapers::frames {

// The helper's end of the socket is its descriptor 3.
inline constexpr int helperSocket = 3;
// How a helper ends when a limit ended it in a way it could not answer: its own stop for a call that the
// engine could not interrupt, or an allocation refused under a limit and then required by the engine.
inline constexpr int helperTimeLimit = 70;
inline constexpr int helperOutOfMemory = 71;
inline constexpr int helperStartFailed = 72;

// Sent by the helper once it is ready; a helper of another build of mjf is refused.
inline constexpr uint32_t protocolVersion = 2;

// A script's html, title and url are each at most 32 MiB, its source at most 1 MiB (the configuration
// file's own limit): a frame of either side fits in this.
inline constexpr size_t maxFrame = size_t{72} << 20;

enum class Kind : uint8_t { Hello = 'H', Compile = 'C', Run = 'R', Done = 'D', Failed = 'F' };

struct Hello {
    uint32_t version = protocolVersion;
};

// Compile: `source` is compiled under `name`, which messages call it; Done or Failed comes back.
// Run: the script `id` on the values; its source comes along the first time a helper sees `id`.
struct Request {
    Kind kind = Kind::Run;
    uint64_t id = 0;
    std::string_view name, source;  // source empty when the helper has it already
    std::string_view html, url;
    std::optional<std::string_view> title;
};

// Done: the values the script left, each only when it changed. Failed: the reason, whole, as the user
// reads it. `retire`: the helper ends after this answer (a run it stopped left it in doubt).
struct Reply {
    Kind kind = Kind::Done;
    std::string_view message;
    std::optional<std::string_view> html, title;
    bool retire = false;
};

// Appends a whole frame (length and payload) to `out`.
void encode(const Hello& m, std::string& out);
void encode(const Request& m, std::string& out);
void encode(const Reply& m, std::string& out);

// The payload of one frame (without its length); false when it is not a message of that kind. The
// views point into `payload`.
bool decode(std::string_view payload, Hello& m);
bool decode(std::string_view payload, Request& m);
bool decode(std::string_view payload, Reply& m);

// The length a frame's first four bytes give.
uint32_t frameLength(const char* header);

// Reasons that either side may give for a run that a limit ended.
std::string timeLimitMessage(std::string_view name);
std::string outOfMemoryMessage(std::string_view name);

// Blocking I/O of whole frames on a socket. writeAll: false when the peer is gone. readFrame: the
// payload, or false at the end of the stream, on an error, or for a frame longer than maxFrame.
bool writeAll(int fd, std::string_view bytes);
bool readFrame(int fd, std::string& payload);

}  // namespace scrapers::frames

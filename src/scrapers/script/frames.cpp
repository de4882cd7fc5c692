/*
 * Turns messages into length-prefixed frames and back, and moves whole frames over a socket. Each
 * encode() writes its fields through frame(), and the matching decode() reads them in the same
 * order through Fields, so a change to one needs the same change in the other. Numbers go low byte
 * first, whatever the machine's own order. readFrame() strips the length, and decode() takes what
 * remains.
 */
#include "scrapers/script/frames.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "scrapers/script/script.h"

namespace scrapers::frames {

namespace {

// 258 becomes the bytes 02 01 00 00.
void putU32(std::string& out, uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>(v >> (8 * i));
    out.append(b, 4);
}

void putU64(std::string& out, uint64_t v) {
    putU32(out, static_cast<uint32_t>(v));
    putU32(out, static_cast<uint32_t>(v >> 32));
}

void putText(std::string& out, std::string_view s) {
    putU32(out, static_cast<uint32_t>(s.size()));
    out.append(s);
}

// A flag byte comes first, so an absent text stays distinct from an empty one, which is 1 followed
// by a zero length.
void putOptional(std::string& out, const std::optional<std::string_view>& s) {
    out += s ? '\1' : '\0';
    if (s) putText(out, *s);
}

// Reserves the frame's length, writes the payload through `body`, then fills the length in.
template <typename Body>
void frame(std::string& out, Kind kind, Body body) {
    // `out` may already hold earlier frames, so the length is filled in relative to this offset;
    // an index also survives the reallocations that appending causes. A Hello has a kind byte and
    // four version bytes, giving a length of 5.
    const size_t start = out.size();
    putU32(out, 0);
    out += static_cast<char>(kind);
    body();
    const auto n = static_cast<uint32_t>(out.size() - start - 4);
    for (int i = 0; i < 4; ++i) out[start + i] = static_cast<char>(n >> (8 * i));
}

// Fields read off a payload in order; any read past its end makes the whole decoding fail.
class Fields {
public:
    explicit Fields(std::string_view in) : in_(in) {}

    // byte() runs before ok_ is read, so an empty payload fails here too.
    bool kind(Kind want) { return byte() == static_cast<uint8_t>(want) && ok_; }
    uint8_t byte() {
        if (in_.empty()) return fail(), 0;
        const auto b = static_cast<uint8_t>(in_[0]);
        in_.remove_prefix(1);
        return b;
    }
    uint32_t u32() {
        if (in_.size() < 4) return fail(), 0;
        const uint32_t v = frameLength(in_.data());
        in_.remove_prefix(4);
        return v;
    }
    uint64_t u64() {
        // Two statements, because the operands of | have no fixed evaluation order and the low
        // half must be read first.
        const uint64_t low = u32();
        return low | (uint64_t{u32()} << 32);
    }
    std::string_view text() {
        const uint32_t n = u32();
        // Checked before anything is taken: substr() would quietly shorten a text that claims more
        // than is left.
        if (in_.size() < n) return fail(), std::string_view();
        const std::string_view s = in_.substr(0, n);
        in_.remove_prefix(n);
        return s;
    }
    std::optional<std::string_view> optional() {
        if (byte() == 0) return std::nullopt;
        return text();
    }
    // Every field read, and nothing left over.
    bool done() const { return ok_ && in_.empty(); }

private:
    void fail() { ok_ = false; }
    std::string_view in_;
    bool ok_ = true;
};

}  // namespace

uint32_t frameLength(const char* header) {
    uint32_t v = 0;
    // Through uint8_t, so that a byte of 0x80 or more is not sign-extended where char is signed.
    for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(header[i])} << (8 * i);
    return v;
}

void encode(const Hello& m, std::string& out) {
    frame(out, Kind::Hello, [&] { putU32(out, m.version); });
}

void encode(const Request& m, std::string& out) {
    frame(out, m.kind, [&] {
        putU64(out, m.id);
        putText(out, m.name);
        putText(out, m.source);
        if (m.kind != Kind::Run) return;
        putText(out, m.html);
        putText(out, m.url);
        putOptional(out, m.title);
    });
}

void encode(const Reply& m, std::string& out) {
    frame(out, m.kind, [&] {
        out += m.retire ? '\1' : '\0';
        if (m.kind == Kind::Failed) {
            putText(out, m.message);
        } else {
            putOptional(out, m.html);
            putOptional(out, m.title);
        }
    });
}

bool decode(std::string_view payload, Hello& m) {
    Fields f(payload);
    if (!f.kind(Kind::Hello)) return false;
    m.version = f.u32();
    return f.done();
}

bool decode(std::string_view payload, Request& m) {
    Fields f(payload);
    m.kind = static_cast<Kind>(f.byte());
    // An empty payload ends here as well, since byte() then gives 0, which is no Kind.
    if (m.kind != Kind::Compile && m.kind != Kind::Run) return false;
    m.id = f.u64();
    m.name = f.text();
    m.source = f.text();
    if (m.kind == Kind::Run) {
        m.html = f.text();
        m.url = f.text();
        m.title = f.optional();
    }
    // Failed reads yield zeros and empty views, so the fields of `m` mean something only when this
    // is true.
    return f.done();
}

bool decode(std::string_view payload, Reply& m) {
    Fields f(payload);
    m.kind = static_cast<Kind>(f.byte());
    if (m.kind != Kind::Done && m.kind != Kind::Failed) return false;
    m.retire = f.byte() != 0;
    if (m.kind == Kind::Failed) {
        m.message = f.text();
    } else {
        m.html = f.optional();
        m.title = f.optional();
    }
    return f.done();
}

std::string timeLimitMessage(std::string_view name) {
    const auto ms = scriptTimeLimit.count();
    // 2000 ms reads "2 s", 1500 ms reads "1500 ms".
    return std::string(name) + ": time limit of " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") + " CPU exceeded";
}

std::string outOfMemoryMessage(std::string_view name) {
    return std::string(name) + ": out of memory (more than " + std::to_string(scriptMemoryLimit >> 20) + " MiB)";
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL: a peer that is gone is an error here, never a SIGPIPE for the whole process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // send() may take only part of the bytes; the loop goes on with the rest.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

namespace {

bool readExactly(int fd, char* to, size_t n) {
    while (n > 0) {
        const ssize_t got = ::read(fd, to, n);
        if (got < 0 && errno == EINTR) continue;
        // 0 is the end of the stream, a failure even halfway through a frame.
        if (got <= 0) return false;
        to += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace

bool readFrame(int fd, std::string& payload) {
    char header[4];
    if (!readExactly(fd, header, 4)) return false;
    const uint32_t n = frameLength(header);
    // Refused before the resize, so a wild length allocates nothing; a valid payload has at least
    // its kind byte.
    if (n == 0 || n > maxFrame) return false;
    // Reuses the caller's buffer, so views decoded from the previous payload are no longer valid.
    payload.resize(n);
    return readExactly(fd, payload.data(), n);
}

}  // namespace scrapers::frames

// Whole-file and whole-buffer I/O on descriptors, unbuffered, continued across short transfers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace utils {

// Writes all of `data` to a descriptor. False on an error. Only write(2) is called, so a signal handler
// may use it.
bool writeAll(int fd, std::string_view data);

// Writes the pieces one after another with as few calls as the system allows (writev): one, mostly.
bool writeAll(int fd, std::initializer_list<std::string_view> pieces);

// Replaces `out` with what is left to read from a descriptor. False on an error.
bool readAll(int fd, std::string& out, size_t limit = SIZE_MAX);

// Appends to `out` what is left to read from a descriptor, read straight into it. False on an error,
// or when it holds more than `limit` bytes.
bool appendAll(int fd, std::string& out, size_t limit = SIZE_MAX);

// Replaces `out` with the whole content of a regular file. False, with the reason in `why` when given,
// when it cannot be opened or read, is anything but a regular file (a FIFO, a device: it is never
// waited on), or holds more than `limit` bytes (no more than that is read).
bool readWhole(const std::string& path, std::string& out, size_t limit = SIZE_MAX, std::string* why = nullptr);

}  // namespace utils

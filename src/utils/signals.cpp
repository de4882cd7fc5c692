/*
 * Runs registered hooks and writes a prepared note when SIGINT or SIGTERM arrives, then lets the
 * signal's default action end the process. Normal code publishes hooks and the current note's
 * index through atomics, which the handler loads without locking. The note's text is prepared in
 * advance, while its count is read and formatted inside the handler.
 */
#include "utils/signals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "utils/io.h"

namespace utils {

namespace {

constexpr int kHooks = 4;
std::atomic<void (*)()> hooks[kHooks];

constexpr size_t kNoteMax = 1024;
// Two buffers, so that a note can be replaced while the handler may read the other one.
struct Note {
    char before[kNoteMax];
    size_t beforeSize = 0;
    char after[kNoteMax];
    size_t afterSize = 0;
    const std::atomic<int64_t>* count = nullptr;
};
Note notes[2];
std::atomic<int> current{-1};
std::mutex noteMu;

void writeNote() {
    const int which = current.load();
    if (which < 0) return;
    const Note& note = notes[which];
    (void)writeAll(STDERR_FILENO, {note.before, note.beforeSize});
    if (note.count != nullptr) {
        char digits[24];
        size_t at = sizeof digits;
        int64_t v = note.count->load();
        const bool negative = v < 0;
        // Negated as unsigned, because the smallest int64_t has no positive counterpart. Digits
        // fill the buffer from its end: -42 stores '2', '4', then '-'.
        uint64_t u = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        do {
            digits[--at] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u != 0);
        if (negative) digits[--at] = '-';
        (void)writeAll(STDERR_FILENO, {digits + at, sizeof digits - at});
    }
    (void)writeAll(STDERR_FILENO, {note.after, note.afterSize});
}

// The signal is blocked while its handler runs, so the raise at the end takes effect on return, by
// then with the default action.
void onSignal(int sig) {
    for (auto& h : hooks)
        if (void (*hook)() = h.load()) hook();
    writeNote();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

size_t copyCut(char* to, std::string_view from) {
    const size_t n = std::min(from.size(), kNoteMax);
    std::memcpy(to, from.data(), n);
    return n;
}

}  // namespace

void installTerminationHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGINT, SIGTERM}) {
            struct sigaction old {};
            ::sigaction(sig, nullptr, &old);
            if (old.sa_handler != SIG_IGN) ::sigaction(sig, &sa, nullptr);
        }
    });
}

void addTerminationHook(void (*hook)()) {
    for (auto& h : hooks) {
        void (*expected)() = nullptr;
        // A hook already present is not added twice. The exchange claims only an empty slot, so
        // concurrent callers cannot overwrite each other; with all slots taken, the hook is
        // dropped.
        if (h.load() == hook || h.compare_exchange_strong(expected, hook)) return;
    }
}

void setInterruptNote(std::string_view before, const std::atomic<int64_t>* count, std::string_view after) {
    std::lock_guard lock(noteMu);
    // Picks the buffer not in use: 0 after -1 or 1, and 1 after 0.
    const int next = current.load() == 0 ? 1 : 0;
    Note& note = notes[next];
    note.beforeSize = copyCut(note.before, before);
    note.afterSize = copyCut(note.after, after);
    note.count = count;
    // Stored last, so the handler sees the new note only once its texts, sizes and count are
    // complete.
    current.store(next);
    installTerminationHandler();
}

void clearInterruptNote() { current.store(-1); }

}  // namespace utils

// User scripts (chapter.script, book.script) that undo a site's obfuscation of its text, run by
// SpiderMonkey: compiled once, run on any thread, each run limited in time and memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scrapers {

struct ScriptValues;

// Wall clock, per run.
inline constexpr std::chrono::milliseconds scriptTimeLimit{1000};
// Per engine (one per thread that runs scripts): its heap of objects, and, once a run has gone on for
// 50 ms, that together with what the objects hold outside it (the characters of long strings, the
// contents of arrays). A chapter page is at most 32 MiB as received (64 MiB as UTF-16), and a few copies
// of a typical one of 20 KB to 1 MB take a few MiB; 128 MiB leaves room for any honest script and stops
// a runaway one before 16 of them (one per default thread) hold 2 GiB.
inline constexpr size_t scriptMemoryLimit = size_t{128} << 20;

// A user script compiled once (at start-up); immutable afterwards and shared by every thread.
class Script {
public:
    // What messages call it ("chapter.script").
    const std::string& name() const { return name_; }

private:
    friend std::shared_ptr<const Script> compileScript(std::string_view, std::string_view, std::string*);
    friend bool runScript(const Script&, ScriptValues&, std::string*);
    Script(std::string name, std::vector<uint8_t> code);

    std::string name_;
    // The compiled script in the engine's own transferable form: each thread's engine decodes it once.
    std::vector<uint8_t> code_;
    // Tells the scripts apart in each engine's cache of decoded scripts (addresses can be reused).
    uint64_t id_;
};

// nullptr with *err set to the engine's message (with line and column) when `source` does not compile.
// `name` is what messages call it (e.g. "chapter.script").
std::shared_ptr<const Script> compileScript(std::string_view source, std::string_view name, std::string* err);

// What a script sees as globals and may assign.
struct ScriptValues {
    std::string html;                  // global `html`
    std::optional<std::string> title;  // global `title` when set (chapter scripts); absent for book scripts
    std::string url;                   // global `url`
};

// Runs the script once on this thread's engine (created on the thread's first use and kept for the
// thread's life), with the globals above, and nothing of an earlier run in sight. Afterwards `html` and
// `title` hold what the script left in those globals (String() of the value). False, with *err set to a
// short reason (the exception's message with its line, "time limit of 1 s exceeded", "out of memory")
// and `values` unchanged, when the script throws or runs out of time or memory.
//
// The globals are ECMAScript's built-ins (escape and unescape among them) and the web's atob and btoa;
// nothing reaches files, the network, processes or timers. A fresh global object per run would cost
// more than reading the page, so the runs of a thread share one realm whose built-ins are frozen, and
// each run declares into an environment of its own. What a script can tell: top-level `this` is that
// environment, not globalThis; assigning to a built-in (String.prototype.x = ...) does nothing (a
// TypeError in strict code), though the script's own objects take any name; WeakRef,
// FinalizationRegistry and WebAssembly are absent. A property a run adds to globalThis works, and the
// realm is made anew before the next run (some milliseconds).
bool runScript(const Script& script, ScriptValues& values, std::string* err);

}  // namespace scrapers

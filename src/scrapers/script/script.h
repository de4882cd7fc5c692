// User scripts (chapter.script, book.script) that undo a site's obfuscation of its text. SpiderMonkey
// runs them in a helper program of its own (mjf-script), started only when a script is set: mjf links
// no engine, and a run that overruns a limit or crashes costs only its page and its helper.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scrapers {

struct ScriptValues;

// CPU time of the engine's thread, per run. A call of the engine's own that does not stop when asked
// (a long String.prototype.includes, JSON.parse, normalize) is stopped with its helper once the
// helper's CPU time passes the limit by half.
inline constexpr std::chrono::milliseconds scriptTimeLimit{1000};
// Per run, twice: the engine's heap of objects, and what they hold from the C allocator (characters of
// long strings, contents of arrays and buffers, the engine's work space), which the helper's allocator
// refuses past the limit. A chapter page of 20 KB to 1 MB takes a few MiB in a few copies.
inline constexpr size_t scriptMemoryLimit = size_t{128} << 20;
// html, title and url, given and left: as large as an answer may be.
inline constexpr size_t scriptTextLimit = size_t{32} << 20;

// A user script, known to compile; immutable and shared by every thread.
class Script {
public:
    // What messages call it ("chapter.script").
    const std::string& name() const { return name_; }

private:
    friend std::shared_ptr<const Script> compileScript(std::string_view, std::string_view, std::string*);
    friend bool runScript(const Script&, ScriptValues&, std::string*);
    Script(std::string name, std::string source, uint64_t id)
        : name_(std::move(name)), source_(std::move(source)), id_(id) {}

    std::string name_;
    // Each helper compiles it the first time it runs it.
    std::string source_;
    // Tells the scripts apart in each helper's cache.
    uint64_t id_;
};

// nullptr with *err set when `source` does not compile (the engine's message, with line and column:
// "chapter.script:2:9: SyntaxError: …") or no helper can be started. `name` is what messages call it.
// Compiling starts the first helper, which stays for the runs.
std::shared_ptr<const Script> compileScript(std::string_view source, std::string_view name, std::string* err);

// What a script sees as globals and may assign.
struct ScriptValues {
    std::string html;                  // global `html`
    std::optional<std::string> title;  // global `title` when set (chapter scripts); absent for book scripts
    std::string url;                   // global `url`
};

// Runs the script once, in a helper that no other thread uses meanwhile, with the globals above and
// nothing of an earlier run in sight. Afterwards `html` and `title` hold the strings the script left.
// False, with *err set to the whole reason as the user reads it, beginning with the script's name, and
// `values` unchanged, when the script throws ("chapter.script:3:7: TypeError: …"), leaves html or
// title other than a string ("chapter.script 没有把 html 设为文本（undefined）"), leaves one larger
// than scriptTextLimit, or runs out of time ("chapter.script: time limit of 1 s CPU exceeded") or
// memory ("chapter.script: out of memory (…)"), or its helper fails.
//
// The globals are ECMAScript's built-ins (escape and unescape among them) and the web's atob and btoa;
// nothing reaches files, the network, processes or timers. A helper's runs share one realm whose
// built-ins are frozen, and each run declares into an environment of its own. What a script can tell:
// top-level `this` is that environment, not globalThis; assigning to a built-in (String.prototype.x =
// ...) does nothing (a TypeError in strict code), though the script's own objects take any name;
// WeakRef, FinalizationRegistry and WebAssembly are absent. A property a run adds to globalThis works,
// and is gone before the next run.
bool runScript(const Script& script, ScriptValues& values, std::string* err);

// For the fuzzers, which link the engine: requests are answered by `answer` (the helper's own) in this
// process, on the calling thread, instead of by helpers. Set before the first script is compiled.
using ScriptAnswerer = void (*)(std::string_view request, std::string& reply);
void answerScriptsInProcess(ScriptAnswerer answer);

}  // namespace scrapers

#include "scrapers/script/engine/engine.h"

// A Rooted links itself into a list on the context for as long as it lives; GCC 12 takes that for a
// pointer to a local that outlives it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif

#include <encoding_rs_mem.h>
#include <jsapi.h>
#include <jsfriendapi.h>
#include <js/Array.h>
#include <js/CallAndConstruct.h>
#include <js/CompilationAndEvaluation.h>
#include <js/Context.h>
#include <js/ContextOptions.h>
#include <js/Conversions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GCAPI.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/MemoryCallbacks.h>
#include <js/Promise.h>
#include <js/PropertyAndElement.h>
#include <js/PropertyDescriptor.h>
#include <js/RealmOptions.h>
#include <js/RegExp.h>
#include <js/RegExpFlags.h>
#include <js/SourceText.h>
#include <js/Stack.h>
#include <js/String.h>
#include <js/experimental/JSStencil.h>
#include <js/HelperThreadAPI.h>
#include <js/CharacterEncoding.h>
#include <js/SavedFrameAPI.h>
#include <js/friend/JSMEnvironment.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

#include "scrapers/script/frames.h"
#include "scrapers/script/script.h"
#include "utils/utf8.h"

// Under LeakSanitizer: the engine keeps much of what it allocates reachable only from its own heap of
// objects, which it maps itself and the checker does not search, so that memory looks lost while the
// process runs (the fuzzers check after every input). Scoped to the engine's library.
#if defined(__SANITIZE_ADDRESS__)
#define MJF_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MJF_LEAK_CHECKED 1
#endif
#endif
#ifdef MJF_LEAK_CHECKED
extern "C" const char* __lsan_default_suppressions() { return "leak:libmozjs-102.so\n"; }
#endif

namespace scrapers::engine {

namespace {

// ---- Text ----------------------------------------------------------------------------------------

// What the engine keeps between runs for the conversions: a chapter page's worth, and more only while a
// larger page is being converted.
constexpr size_t keptBytes = size_t{1} << 20;

// Scratch space for the conversions, kept between runs: a run neither fills it with zeros first nor
// asks the allocator for it again.
template <typename Char>
class Scratch {
public:
    Char* get(size_t n) {
        if (n > size_) {
            data_ = std::make_unique_for_overwrite<Char[]>(n);
            size_ = n;
        }
        return data_.get();
    }
    void trim() {
        if (size_ * sizeof(Char) > keptBytes) {
            data_.reset();
            size_ = 0;
        }
    }

private:
    std::unique_ptr<Char[]> data_;
    size_t size_ = 0;
};

// UTF-8 to UTF-16 code units in `out` (room for s.size() of them): their number, or npos when a byte
// sequence is not UTF-8. The engine's own converter (encoding_rs) does it.
size_t decodeValidUtf8(std::string_view s, char16_t* out) {
    const size_t n = encoding_mem_convert_utf8_to_utf16_without_replacement(s.data(), s.size(), out, s.size());
    return n == SIZE_MAX ? std::string_view::npos : n;
}

// The page reaches the engine as an external string: its characters stay in a buffer of ours, which the
// engine hands back when it collects the string. A string the engine copied would take fresh memory from
// the allocator on every run (it frees such copies in batches, and the allocator returns them to the
// system), and fault it in page by page: that was most of a run's cost.
class ExternalText final : public JSExternalStringCallbacks {
public:
    ~ExternalText() {
        for (Header* h : free_) std::free(h);
    }

    // Room for n code units, or nullptr.
    char16_t* take(size_t n) {
        std::lock_guard lock(mutex_);
        Header* h = nullptr;
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if ((*it)->units >= n) {
                h = *it;
                free_.erase(it);
                freeBytes_ -= bytes(h->units);
                break;
            }
        }
        if (!h) {
            h = static_cast<Header*>(std::malloc(bytes(n)));
            if (!h) return nullptr;
            h->units = n;
        }
        outstanding_ += bytes(h->units);
        given_.insert(h);
        return chars(h);
    }

    // Called by the collector, on any thread.
    void finalize(char16_t* c) const override {
        Header* h = headerOf(c);
        std::lock_guard lock(mutex_);
        outstanding_ -= bytes(h->units);
        given_.erase(h);
        if (freeBytes_ + bytes(h->units) <= keptBytes) {
            free_.push_back(h);
            freeBytes_ += bytes(h->units);
        } else {
            std::free(h);
        }
    }
    size_t sizeOfBuffer(const char16_t* c, mozilla::MallocSizeOf mallocSizeOf) const override {
        return mallocSizeOf(headerOf(const_cast<char16_t*>(c)));
    }

    // Held by strings not yet collected.
    size_t outstanding() const {
        std::lock_guard lock(mutex_);
        return outstanding_;
    }

private:
    struct alignas(alignof(std::max_align_t)) Header {
        size_t units;
    };
    static size_t bytes(size_t units) { return sizeof(Header) + units * sizeof(char16_t); }
    static char16_t* chars(Header* h) { return reinterpret_cast<char16_t*>(h + 1); }
    static Header* headerOf(char16_t* c) { return reinterpret_cast<Header*>(c) - 1; }

    mutable std::mutex mutex_;
    mutable std::vector<Header*> free_;
    // Known here too, not only to strings in the engine's heap, which a leak checker does not search.
    mutable std::unordered_set<Header*> given_;
    mutable size_t freeBytes_ = 0, outstanding_ = 0;
};

// UTF-16 of the text, in the scratch space: the units and their number. Bytes that are not
// UTF-8 become U+FFFD, as a browser decodes them.
std::pair<const char16_t*, size_t> decode(std::string_view utf8) {
    thread_local Scratch<char16_t> scratch;
    scratch.trim();
    char16_t* units = scratch.get(utf8.size());
    size_t n = decodeValidUtf8(utf8, units);
    if (n == std::string_view::npos) {
        std::string repaired;
        const std::string_view fixed = utils::repairUTF8(utf8, repaired);
        units = scratch.get(fixed.size());
        n = decodeValidUtf8(fixed, units);
    }
    return {units, n};
}

// Short texts are copied; long ones become external strings.
JSString* newString(JSContext* cx, std::string_view utf8, ExternalText& external) {
    const auto [units, n] = decode(utf8);
    if (n * sizeof(char16_t) < 1024) return JS_NewUCStringCopyN(cx, units, n);
    char16_t* chars = external.take(n);
    if (!chars) {
        JS_ReportOutOfMemory(cx);
        return nullptr;
    }
    std::memcpy(chars, units, n * sizeof(char16_t));
    JSString* str = JS_NewExternalString(cx, chars, n, &external);
    if (!str) external.finalize(chars);
    return str;
}

// How the value a script left in a global reaches the reply.
enum class Left { Same, Changed, NotText, TooLarge, Failed };

// What `typeof` says of a value, with null its own kind.
const char* kindOf(const JS::Value& v) {
    if (v.isUndefined()) return "undefined";
    if (v.isNull()) return "null";
    if (v.isBoolean()) return "boolean";
    if (v.isNumber()) return "number";
    if (v.isString()) return "string";
    if (v.isSymbol()) return "symbol";
    if (v.isBigInt()) return "bigint";
    return "object";
}

// The UTF-8 of a string the script left, at most scriptTextLimit bytes; a lone surrogate becomes U+FFFD.
// Its length is looked at before anything is copied: a string of more code units than the limit has at
// least as many bytes.
Left toUtf8(JSContext* cx, JS::HandleString str, std::string& out) {
    if (JS_GetStringLength(str) > scriptTextLimit) return Left::TooLarge;
    JSLinearString* linear = JS_EnsureLinearString(cx, str);
    if (!linear) return Left::Failed;
    const size_t n = JS::GetDeflatedUTF8StringLength(linear);
    if (n > scriptTextLimit) return Left::TooLarge;
    out.resize(n);
    JS::DeflateStringToUTF8Buffer(linear, mozilla::Span(out.data(), n));
    return Left::Changed;
}

// ---- atob and btoa, as browsers have them -----------------------------------------------------------

int base64Value(char16_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool isAsciiWhitespace(char16_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The string's code units, whichever way the engine stores them.
bool codeUnits(JSContext* cx, JS::HandleValue v, std::u16string& out) {
    JS::RootedString str(cx, JS::ToString(cx, v));
    if (!str) return false;
    JSLinearString* linear = JS_EnsureLinearString(cx, str);
    if (!linear) return false;
    const size_t n = JS::GetLinearStringLength(linear);
    out.resize(n);
    JS::AutoCheckCannotGC nogc;
    if (JS::LinearStringHasLatin1Chars(linear)) {
        const JS::Latin1Char* chars = JS::GetLatin1LinearStringChars(nogc, linear);
        std::copy(chars, chars + n, out.begin());
    } else {
        const char16_t* chars = JS::GetTwoByteLinearStringChars(nogc, linear);
        std::copy(chars, chars + n, out.begin());
    }
    return true;
}

// The forgiving base64 decode of the HTML standard: ASCII white space anywhere is ignored, the padding
// may be left out, and anything else that is not base64 fails.
bool atob(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (!args.requireAtLeast(cx, "atob", 1)) return false;
    std::u16string in;
    if (!codeUnits(cx, args[0], in)) return false;
    std::erase_if(in, isAsciiWhitespace);
    if (in.size() % 4 == 0 && !in.empty() && in.back() == '=') {
        in.pop_back();
        if (in.back() == '=') in.pop_back();
    }
    const auto bad = [cx] {
        JS_ReportErrorASCII(cx, "atob: the string is not correctly encoded base64");
        return false;
    };
    if (in.size() % 4 == 1) return bad();
    std::string bytes;
    bytes.reserve(in.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    int count = 0;
    for (char16_t c : in) {
        const int v = base64Value(c);
        if (v < 0) return bad();
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            bytes += static_cast<char>(bits >> 16);
            bytes += static_cast<char>(bits >> 8);
            bytes += static_cast<char>(bits);
            bits = 0;
            count = 0;
        }
    }
    if (count == 3) {
        bytes += static_cast<char>(bits >> 10);
        bytes += static_cast<char>(bits >> 2);
    } else if (count == 2) {
        bytes += static_cast<char>(bits >> 4);
    }
    // Each byte is one code unit, U+0000 to U+00FF.
    JSString* out = JS_NewStringCopyN(cx, bytes.data(), bytes.size());
    if (!out) return false;
    args.rval().setString(out);
    return true;
}

bool btoa(JSContext* cx, unsigned argc, JS::Value* vp) {
    JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
    if (!args.requireAtLeast(cx, "btoa", 1)) return false;
    std::u16string in;
    if (!codeUnits(cx, args[0], in)) return false;
    // Each code unit is one byte, U+0000 to U+00FF.
    std::string bytes;
    bytes.reserve(in.size());
    for (char16_t c : in) {
        if (c > 0xFF) {
            JS_ReportErrorASCII(cx, "btoa: the string has a character above U+00FF");
            return false;
        }
        bytes += static_cast<char>(c);
    }
    const std::string out = utils::base64(bytes);
    JSString* str = JS_NewStringCopyN(cx, out.data(), out.size());
    if (!str) return false;
    args.rval().setString(str);
    return true;
}

// Natives of ours use the C++ library, whose allocations throw once the helper's allocator refuses.
template <JSNative native>
bool guarded(JSContext* cx, unsigned argc, JS::Value* vp) {
    try {
        return native(cx, argc, vp);
    } catch (const std::bad_alloc&) {
        JS_ReportOutOfMemory(cx);
        return false;
    }
}

const JSFunctionSpec webFunctions[] = {
    JS_FN("atob", guarded<atob>, 1, 0),
    JS_FN("btoa", guarded<btoa>, 1, 0),
    JS_FS_END,
};


// ---- Messages ------------------------------------------------------------------------------------

// "chapter.script:3:7: TypeError: x is undefined". The pending exception is taken off the context.
// The engine counts columns from 0 in errors of compiling and from 1 in errors of running.
enum class Stage { Compiling, Running };

std::string exceptionMessage(JSContext* cx, const std::string& name, Stage stage) {
    JS::ExceptionStack stack(cx);
    if (!JS::StealPendingExceptionStack(cx, &stack)) return "the script failed";
    // Without side effects: a thrown object's own toString could loop for ever.
    JS::ErrorReportBuilder report(cx);
    if (!report.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects)) {
        JS_ClearPendingException(cx);
        return "the script failed";
    }
    std::string where = name;
    if (const JSErrorReport* r = report.report(); r && r->lineno > 0)
        where += ":" + std::to_string(r->lineno) + ":" + std::to_string(r->column + (stage == Stage::Compiling ? 1 : 0));
    // A message may quote page text: escaped, and cut as other site text in messages.
    std::string message = utils::excerpt(report.toStringResult().c_str());
    // The engine says the same when a pattern's backtracking outgrows its stack as when a function
    // recurses without end.
    if (message.ends_with("too much recursion"))
        message += " (a function that calls itself without end, or a regular expression that backtracks too far: "
                   "write it without a repetition inside a repetition, such as (a|b)*)";
    return where + ": " + message;
}


// ---- The job queue --------------------------------------------------------------------------------

// Promise reactions and async functions queue jobs; a run drains the queue before it reads the globals,
// and a run that fails drops what is left, so no job outlives its run.
class Jobs final : public JS::JobQueue {
public:
    explicit Jobs(JSContext* cx) : queue_(cx) {}

    JSObject* getIncumbentGlobal(JSContext* cx) override { return JS::CurrentGlobalOrNull(cx); }
    bool enqueuePromiseJob(JSContext* cx, JS::HandleObject, JS::HandleObject job, JS::HandleObject,
                           JS::HandleObject) override {
        if (queue_.append(job)) return true;
        JS_ReportOutOfMemory(cx);
        return false;
    }
    // Only the debugger calls these; there is none.
    void runJobs(JSContext*) override {}
    bool empty() const override { return queue_.empty(); }
    js::UniquePtr<SavedJobQueue> saveJobQueue(JSContext*) override { return js::MakeUnique<SavedJobQueue>(); }

    bool drain(JSContext* cx) {
        JS::RootedObject job(cx);
        JS::RootedValue unused(cx);
        for (size_t i = 0; i < queue_.length(); ++i) {
            job = queue_[i];
            if (!JS::Call(cx, JS::UndefinedHandleValue, job, JS::HandleValueArray::empty(), &unused)) {
                clear();
                return false;
            }
        }
        clear();
        return true;
    }
    void clear() { queue_.clear(); }

private:
    JS::PersistentRooted<JS::GCVector<JSObject*, 0, js::SystemAllocPolicy>> queue_;
};

// ---- The realm ------------------------------------------------------------------------------------

// The global class: the standard built-ins, resolved when first named, and a hook that notes any
// property a run adds to the global object.
bool noteGlobalAdded(JSContext* cx, JS::HandleObject, JS::HandleId, JS::HandleValue);

const JSClassOps globalOps = [] {
    JSClassOps ops = JS::DefaultGlobalClassOps;
    ops.addProperty = noteGlobalAdded;
    return ops;
}();
const JSClass globalClass = {"global", JSCLASS_GLOBAL_FLAGS, &globalOps, nullptr, nullptr, nullptr};

// Built-in objects that no global property leads to, only a value made by running code.
constexpr char hiddenBuiltIns[] = R"JS([
  Object.getPrototypeOf(function* () {}),
  Object.getPrototypeOf(async function () {}),
  Object.getPrototypeOf(async function* () {}),
  Object.getPrototypeOf([][Symbol.iterator]()),
  Object.getPrototypeOf(new Map()[Symbol.iterator]()),
  Object.getPrototypeOf(new Set()[Symbol.iterator]()),
  Object.getPrototypeOf(''[Symbol.iterator]()),
  Object.getPrototypeOf(''.matchAll(/(?:)/g)),
  Object.getOwnPropertyDescriptor(function () { 'use strict'; return arguments; }(), 'callee').get,
  ...(typeof Intl.Segmenter === 'function'
        ? [Object.getPrototypeOf(new Intl.Segmenter().segment('')),
           Object.getPrototypeOf(new Intl.Segmenter().segment('')[Symbol.iterator]())]
        : []),
])JS";

// Once the built-ins are frozen, assigning to a property that a built-in prototype also has fails even
// on the script's own objects (`o.toString = f`, `this.name = 'MyError'` in an Error subclass). For the
// properties scripts commonly set so, an accessor takes the value's place: reading it gives the built-in
// value, and assigning it on any other object defines the property on that object.
constexpr char assignableBuiltIns[] = R"JS((function () {
  'use strict';
  const define = Object.defineProperty, describe = Object.getOwnPropertyDescriptor;
  const open = (proto, names) => {
    for (const name of names) {
      const d = describe(proto, name);
      if (!d || !('value' in d) || !d.writable) continue;
      const value = d.value;
      define(proto, name, {
        get() { return value; },
        set(v) {
          if (this === proto) throw new TypeError(`the built-in ${String(name)} cannot be changed`);
          if (Object(this) === this) define(this, name, { value: v, writable: true, enumerable: true, configurable: true });
        },
        enumerable: d.enumerable,
        configurable: true,
      });
    }
  };
  open(Object.prototype, Reflect.ownKeys(Object.prototype));
  open(Function.prototype, ['constructor', 'bind', 'toString']);
  open(Array.prototype, ['toString']);
  open(Error.prototype, ['constructor', 'message', 'name', 'toString']);
  for (const E of [EvalError, RangeError, ReferenceError, SyntaxError, TypeError, URIError, AggregateError, InternalError])
    open(E.prototype, ['constructor', 'message', 'name']);
}))JS";


// ---- The engine -----------------------------------------------------------------------------------

Meter meter;

// A helper that holds more than this between runs (what its runs left for good) ends after its answer.
constexpr size_t restingLimit = size_t{64} << 20;

using frames::outOfMemoryMessage;
using frames::timeLimitMessage;

// How far from its top JavaScript may take this thread's stack: half of it (at most 4 MiB), which leaves
// the rest for the frames of the caller and of the engine's own work, so deep recursion ends in an
// exception and not in a crash.
size_t stackQuota() {
    size_t size = 8 << 20;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* addr;
        if (pthread_attr_getstack(&attr, &addr, &size) != 0) size = 8 << 20;
        pthread_attr_destroy(&attr);
    }
    return std::min<size_t>(size / 2, 4 << 20);
}

std::chrono::nanoseconds cpuNow(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// The engine's background work (collection, compiling) on one thread of ours instead of the engine's own
// pool of one thread per processor: a helper runs one script at a time, and many helpers may run.
class Background {
public:
    static void dispatch(JS::DispatchReason) {
        Background& b = instance();
        {
            std::lock_guard lock(b.mutex_);
            ++b.pending_;
        }
        b.wake_.notify_one();
    }
    static Background& instance() {
        static Background& b = *new Background;
        return b;
    }

private:
    Background() {
        std::thread([this] { loop(); }).detach();
    }
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return pending_ > 0; });
            --pending_;
            lock.unlock();
            JS::RunHelperThreadTask();
            lock.lock();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    size_t pending_ = 0;
};

// On the engine thread's CPU clock: at the limit it asks the engine to stop the run (the engine looks at
// loop heads and calls, not inside a call of its own); at twice the limit it ends the process, for a
// call that never looks. The process's parent stops it sooner, at one and a half; this is for a parent
// that is gone. Asleep on that clock, it costs nothing while no run uses the CPU. Without an allocator
// that refuses past the ceiling, it also has the engine look at the memory every 10 ms of CPU.
class Watchdog {
public:
    Watchdog(JSContext* cx, clockid_t clock, bool polls) : cx_(cx), clock_(clock), polls_(polls) {
        std::thread([this] { loop(); }).detach();
    }

    void arm() {
        {
            std::lock_guard lock(mutex_);
            start_ = cpuNow(clock_);
            ++run_;
            running_ = true;
            expired_.store(false, std::memory_order_relaxed);
        }
        changed_.notify_one();
    }
    void disarm() {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    bool expired() const { return expired_.load(std::memory_order_relaxed); }

private:
    void loop() {
        constexpr auto tick = std::chrono::milliseconds(10);
        std::unique_lock lock(mutex_);
        uint64_t seen = 0;
        for (;;) {
            changed_.wait(lock, [&] { return running_ && run_ != seen; });
            seen = run_;
            const auto soft = start_ + scriptTimeLimit, hard = start_ + 2 * scriptTimeLimit;
            while (running_ && run_ == seen) {
                const auto now = cpuNow(clock_);
                if (now >= hard) _exit(frames::helperTimeLimit);
                auto next = now >= soft ? hard : soft;
                if (polls_) next = std::min<std::chrono::nanoseconds>(next, now + tick);
                lock.unlock();
                const timespec at{static_cast<time_t>(next.count() / 1000000000), static_cast<long>(next.count() % 1000000000)};
                while (clock_nanosleep(clock_, TIMER_ABSTIME, &at, nullptr) == EINTR) {
                }
                lock.lock();
                if (!running_ || run_ != seen) break;
                if (cpuNow(clock_) >= soft) expired_.store(true, std::memory_order_relaxed);
                JS_RequestInterruptCallback(cx_);
            }
        }
    }

    JSContext* cx_;
    clockid_t clock_;
    bool polls_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::nanoseconds start_{};
    uint64_t run_ = 0;
    bool running_ = false;
    std::atomic<bool> expired_{false};
};

class Engine {
public:
    // The process's engine, made on the first call; nullptr with *err set when it cannot be.
    static Engine* instance(std::string* err);

    void answer(std::string_view request, std::string& reply);

private:
    explicit Engine(JSContext* cx) : cx_(cx) {}
    bool init();
    JSObject* realm();
    bool lockDown(JS::HandleObject global);
    // After each run: nothing it did may reach the next one.
    void endRun(bool stopped);
    bool forgetAdded(JS::HandleObject global);
    // The script `id`, compiled from `source` the first time; nullptr with *err set.
    JS::Stencil* script(uint64_t id, std::string_view name, std::string_view source, std::string* err);
    JS::Stencil* compile(uint64_t id, std::string_view name, std::string_view source, std::string* err);
    // Runs a request; false with *err set.
    bool run(const frames::Request& m, frames::Reply& r, std::string* err);
    // What the script left in `name`, into `out` when it changed.
    bool read(const frames::Request& m, JS::HandleObject env, const char* name, JS::HandleString given,
              std::string& out, bool& changed, std::string* err);
    std::string failure(std::string_view name);

    static bool onInterrupt(JSContext* cx);
    static void onOutOfMemory(JSContext* cx, void* data);

    JSContext* cx_;
    std::unique_ptr<Watchdog> watchdog_;
    // Outlives the realm, whose end collects the last external strings.
    std::unique_ptr<ExternalText> text_ = std::make_unique<ExternalText>();
    std::unique_ptr<Jobs> jobs_;
    std::unique_ptr<JS::PersistentRootedObject> global_;
    std::unique_ptr<JS::PersistentRootedObject> emptyMatch_;
    // The global's own properties as the realm was made: any other is a run's, and goes after it.
    using KeyVector = JS::GCVector<JS::PropertyKey, 0, js::SystemAllocPolicy>;
    std::unique_ptr<JS::PersistentRooted<KeyVector>> builtInKeys_;
    std::vector<std::pair<uint64_t, RefPtr<JS::Stencil>>> scripts_;
    size_t ceiling_ = SIZE_MAX;
    bool outOfMemory_ = false;
    bool retire_ = false;
    int rebuilt_ = 0;

public:
    bool globalChanged = false;
};

bool noteGlobalAdded(JSContext* cx, JS::HandleObject, JS::HandleId, JS::HandleValue) {
    static_cast<Engine*>(JS_GetContextPrivate(cx))->globalChanged = true;
    return true;
}

Engine* Engine::instance(std::string* err) {
    static Engine* engine = nullptr;
    static std::string failed;
    if (engine) return engine;
    if (!failed.empty()) {
        *err = failed;
        return nullptr;
    }
    failed = "the JavaScript engine failed to start: out of memory";
    if (const char* why = JS_InitWithFailureDiagnostic()) {
        failed = std::string("the JavaScript engine failed to start: ") + why;
        *err = failed;
        return nullptr;
    }
    JS::SetHelperThreadTaskCallback(Background::dispatch, 1, size_t{1} << 20);
    JSContext* cx = JS_NewContext(scriptMemoryLimit);
    if (!cx) {
        *err = failed;
        return nullptr;
    }
    auto* e = new Engine(cx);
    if (!e->init() || !e->realm()) {
        JS_ClearPendingException(cx);
        *err = failed;
        return nullptr;
    }
    failed.clear();
    engine = e;
    return engine;
}

bool Engine::init() {
    JS_SetContextPrivate(cx_, this);
    JS_SetNativeStackQuota(cx_, stackQuota());
    // WebAssembly is not ECMAScript, and leaving it out spares its signal handlers and code memory.
    JS::ContextOptionsRef(cx_).setWasm(false).setAsmJS(false);
    if (!JS::InitSelfHostedCode(cx_)) return false;
    jobs_ = std::make_unique<Jobs>(cx_);
    JS::SetJobQueue(cx_, jobs_.get());
    JS_AddInterruptCallback(cx_, onInterrupt);
    JS::SetOutOfMemoryCallback(cx_, onOutOfMemory, this);
    clockid_t clock;
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0) return false;
    watchdog_ = std::make_unique<Watchdog>(cx_, clock, meter.refuse == nullptr);
    return true;
}

bool Engine::onInterrupt(JSContext* cx) {
    Engine* e = static_cast<Engine*>(JS_GetContextPrivate(cx));
    if (e->watchdog_->expired()) return false;
    if (e->ceiling_ != SIZE_MAX && meter.allocated && meter.allocated() > e->ceiling_) {
        e->outOfMemory_ = true;
        return false;
    }
    return true;
}

void Engine::onOutOfMemory(JSContext*, void* data) { static_cast<Engine*>(data)->outOfMemory_ = true; }

JSObject* Engine::realm() {
    if (global_) return *global_;
    JS::RealmOptions options;
    // FinalizationRegistry callbacks would run whenever the collector finds their objects dead, in a later
    // run; WeakRef comes with it.
    options.creationOptions().setWeakRefsEnabled(JS::WeakRefSpecifier::Disabled);
    JS::RootedObject global(cx_, JS_NewGlobalObject(cx_, &globalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global || !lockDown(global)) {
        JS_ClearPendingException(cx_);
        return nullptr;
    }
    global_ = std::make_unique<JS::PersistentRootedObject>(cx_, global);
    globalChanged = false;
    return global;
}

bool Engine::lockDown(JS::HandleObject global) {
    JSAutoRealm ar(cx_, global);
    if (!JS::InitRealmStandardClasses(cx_) || !JS_DefineFunctions(cx_, global, webFunctions)) return false;

    JS::CompileOptions options(cx_);
    options.setFileAndLine("built-ins", 1);
    const auto evaluate = [&](std::string_view code, JS::MutableHandleValue result) {
        JS::SourceText<mozilla::Utf8Unit> text;
        return text.init(cx_, code.data(), code.size(), JS::SourceOwnership::Borrowed) &&
               JS::Evaluate(cx_, options, text, result);
    };
    JS::RootedValue opener(cx_), roots(cx_), unused(cx_);
    if (!evaluate(assignableBuiltIns, &opener) ||
        !JS_CallFunctionValue(cx_, nullptr, opener, JS::HandleValueArray::empty(), &unused) ||
        !evaluate(hiddenBuiltIns, &roots))
        return false;

    // Every object the global's properties and those hidden ones lead to, by value, accessor and
    // prototype, without recursion.
    JS::RootedValueVector pending(cx_);
    JS::RootedObject rootList(cx_, &roots.toObject());
    uint32_t count = 0;
    if (!JS::GetArrayLength(cx_, rootList, &count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        if (!JS_GetElement(cx_, rootList, i, &unused) || !pending.append(unused)) return false;
    }
    if (!pending.append(JS::ObjectValue(*global))) return false;
    std::unordered_set<JSObject*> seen;  // safe: the collector does not move objects while we walk
    JS::RootedObjectVector found(cx_);
    JS::RootedObject obj(cx_), proto(cx_);
    JS::RootedIdVector ids(cx_);
    JS::Rooted<mozilla::Maybe<JS::PropertyDescriptor>> desc(cx_);
    {
        while (!pending.empty()) {
            const JS::Value v = pending.back();
            pending.popBack();
            if (!v.isObject() || !seen.insert(&v.toObject()).second) continue;
            obj = &v.toObject();
            if (!found.append(obj) || !JS_GetPrototype(cx_, obj, &proto)) return false;
            if (proto && !pending.append(JS::ObjectValue(*proto))) return false;
            ids.clear();
            if (!js::GetPropertyKeys(cx_, obj, JSITER_OWNONLY | JSITER_HIDDEN | JSITER_SYMBOLS, &ids)) return false;
            for (size_t i = 0; i < ids.length(); ++i) {
                if (!JS_GetOwnPropertyDescriptorById(cx_, obj, ids[i], &desc)) return false;
                if (desc.isNothing()) continue;
                if (desc->hasValue() && desc->value().isObject() && !pending.append(desc->value())) return false;
                if (desc->hasGetter() && desc->getter() && !pending.append(JS::ObjectValue(*desc->getter())))
                    return false;
                if (desc->hasSetter() && desc->setter() && !pending.append(JS::ObjectValue(*desc->setter())))
                    return false;
            }
        }
    }
    for (JSObject* o : found) {
        obj = o;
        if (obj != global && !JS_FreezeObject(cx_, obj)) return false;
    }

    // The global stays open to new properties (the hook notes them), but what it has is fixed.
    ids.clear();
    if (!js::GetPropertyKeys(cx_, global, JSITER_OWNONLY | JSITER_HIDDEN | JSITER_SYMBOLS, &ids)) return false;
    for (size_t i = 0; i < ids.length(); ++i) {
        if (!JS_GetOwnPropertyDescriptorById(cx_, global, ids[i], &desc)) return false;
        if (desc.isNothing()) continue;
        JS::Rooted<JS::PropertyDescriptor> fixed(cx_, *desc);
        fixed.get().setConfigurable(false);
        if (fixed.get().hasWritable()) fixed.get().setWritable(false);
        if (!JS_DefinePropertyById(cx_, global, ids[i], fixed)) return false;
    }
    bool immutable = false;
    if (!JS_SetImmutablePrototype(cx_, global, &immutable) || !immutable) return false;
    builtInKeys_ = std::make_unique<JS::PersistentRooted<KeyVector>>(cx_);
    for (size_t i = 0; i < ids.length(); ++i)
        if (!builtInKeys_->get().append(ids[i])) return false;

    // RegExp.$1, RegExp.lastMatch and their kin keep the last match of the realm; after each run, a match
    // of nothing in the empty string replaces whatever a run matched.
    JS::RootedObject empty(cx_, JS::NewRegExpObject(cx_, "", 0, JS::RegExpFlags(JS::RegExpFlag::NoFlags)));
    if (!empty) return false;
    emptyMatch_ = std::make_unique<JS::PersistentRootedObject>(cx_, empty);
    return true;
}

void Engine::endRun(bool stopped) {
    JS_ClearPendingException(cx_);
    jobs_->clear();
    if (global_) {
        JS::RootedObject global(cx_, *global_);
        JSAutoRealm ar(cx_, global);
        bool extensible = false;
        size_t index = 0;
        JS::RootedValue match(cx_);
        bool kept = JS_IsExtensible(cx_, global, &extensible) && extensible &&
                    JS::ExecuteRegExp(cx_, global, *emptyMatch_, u"", 0, &index, true, &match);
        if (kept && globalChanged) kept = forgetAdded(global);
        JS_ClearPendingException(cx_);
        globalChanged = false;
        if (!kept) {
            // Left for the collector; the next run makes the realm anew.
            global_.reset();
            emptyMatch_.reset();
            builtInKeys_.reset();
            ++rebuilt_;
        }
    }
    // A run stopped at a limit may have left a heap of garbage: it goes now, not in some later run. The
    // pages given to earlier runs come back once a megabyte of them waits: a collection costs some 0.3
    // to 0.5 ms, and comes every few dozen chapter pages. So does a realm made anew.
    if (stopped || rebuilt_ > 0) {
        JS::PrepareForFullGC(cx_);
        JS::NonIncrementalGC(cx_, JS::GCOptions::Shrink, JS::GCReason::API);
        rebuilt_ = 0;
    } else if (text_->outstanding() > keptBytes) {
        JS::PrepareForFullGC(cx_);
        JS::NonIncrementalGC(cx_, JS::GCOptions::Normal, JS::GCReason::API);
    }
}

// Deletes what a run added to the global object; false when something cannot be deleted (defined as not
// configurable), and the realm must be made anew.
bool Engine::forgetAdded(JS::HandleObject global) {
    JS::RootedIdVector ids(cx_);
    if (!js::GetPropertyKeys(cx_, global, JSITER_OWNONLY | JSITER_HIDDEN | JSITER_SYMBOLS, &ids)) return false;
    const auto& builtIn = builtInKeys_->get();
    for (size_t i = 0; i < ids.length(); ++i) {
        if (std::find(builtIn.begin(), builtIn.end(), ids[i].get()) != builtIn.end()) continue;
        JS::ObjectOpResult result;
        if (!JS_DeletePropertyById(cx_, global, ids[i], result) || !result.ok()) return false;
    }
    return true;
}

JS::Stencil* Engine::compile(uint64_t id, std::string_view name, std::string_view source, std::string* err) {
    JS::RootedObject global(cx_, realm());
    const std::string fileName(name);
    if (!global) {
        *err = fileName + ": the JavaScript engine failed to start: out of memory";
        return nullptr;
    }
    JSAutoRealm ar(cx_, global);
    JS::CompileOptions options(cx_);
    // Compiled for an environment of its own rather than the global scope (what it declares stays in its
    // run), with every function compiled at once (instantiating it per run then parses nothing again).
    options.setFileAndLine(fileName.c_str(), 1).setNonSyntacticScope(true).setNoScriptRval(true).setForceFullParse();
    JS::SourceText<mozilla::Utf8Unit> text;
    std::string repaired;
    const std::string_view utf8 = utils::repairUTF8(source, repaired);
    if (!text.init(cx_, utf8.data(), utf8.size(), JS::SourceOwnership::Borrowed)) {
        JS_ClearPendingException(cx_);
        *err = outOfMemoryMessage(name);
        return nullptr;
    }
    RefPtr<JS::Stencil> stencil = JS::CompileGlobalScriptToStencil(cx_, options, text);
    if (!stencil) {
        *err = JS_IsThrowingOutOfMemory(cx_) ? outOfMemoryMessage(name) : exceptionMessage(cx_, fileName, Stage::Compiling);
        JS_ClearPendingException(cx_);
        return nullptr;
    }
    // Scripts are compiled at start-up, one or two per run of the tool: a few cover them all.
    constexpr size_t kept = 8;
    if (scripts_.size() == kept) scripts_.erase(scripts_.begin());
    scripts_.emplace_back(id, stencil);
    return stencil;
}

JS::Stencil* Engine::script(uint64_t id, std::string_view name, std::string_view source, std::string* err) {
    for (auto& [cached, stencil] : scripts_)
        if (cached == id) return stencil;
    if (source.empty()) {
        *err = std::string(name) + ": the script helper does not have the script";
        retire_ = true;
        return nullptr;
    }
    return compile(id, name, source, err);
}

std::string Engine::failure(std::string_view name) {
    if (outOfMemory_ || JS_IsThrowingOutOfMemory(cx_) || (meter.refused && meter.refused()))
        return outOfMemoryMessage(name);
    if (JS_IsExceptionPending(cx_)) return exceptionMessage(cx_, std::string(name), Stage::Running);
    if (watchdog_->expired()) return timeLimitMessage(name);
    return std::string(name) + ": the script was stopped";
}

bool Engine::read(const frames::Request& m, JS::HandleObject env, const char* name, JS::HandleString given,
                  std::string& out, bool& changed, std::string* err) {
    JS::RootedValue v(cx_);
    if (!JS_GetProperty(cx_, env, name, &v)) return false;
    if (!v.isString()) {
        *err = std::string(m.name) + " 没有把 " + name + " 设为文本（" + kindOf(v) + "）";
        return false;
    }
    changed = v.toString() != given;
    if (!changed) return true;
    JS::RootedString str(cx_, v.toString());
    switch (toUtf8(cx_, str, out)) {
        case Left::TooLarge:
            *err = std::string(m.name) + ": the " + name + " it left is larger than " +
                   std::to_string(scriptTextLimit >> 20) + " MiB";
            return false;
        case Left::Changed: return true;
        default: return false;
    }
}

bool Engine::run(const frames::Request& m, frames::Reply& r, std::string* err) {
    JS::Stencil* stencil = script(m.id, m.name, m.source, err);
    if (!stencil) return false;
    JS::RootedObject global(cx_, realm());
    if (!global) {
        *err = std::string(m.name) + ": the JavaScript engine failed to start: out of memory";
        retire_ = true;
        return false;
    }
    // Kept between runs, so that a run asks the allocator for no page's worth of memory.
    static std::string html, title;
    for (std::string* kept : {&html, &title})
        if (kept->capacity() > keptBytes) *kept = std::string();
    bool ok = false, htmlChanged = false, titleChanged = false;
    {
        JSAutoRealm ar(cx_, global);
        outOfMemory_ = false;
        if (meter.refused) meter.refused();
        ceiling_ = meter.allocated ? meter.allocated() + scriptMemoryLimit : SIZE_MAX;
        if (meter.refuse) meter.refuse(ceiling_);
        watchdog_->arm();
        try {
            JS::RootedObject env(cx_, JS::NewJSMEnvironment(cx_));
            JS::RootedValue v(cx_);
            // The strings given, kept to tell whether the script left a global as it was: then the text
            // needs no converting back.
            JS::RootedString givenHtml(cx_), givenTitle(cx_), givenUrl(cx_);
            const auto define = [&](const char* name, std::string_view value, JS::MutableHandleString given) {
                given.set(newString(cx_, value, *text_));
                if (!given) return false;
                v.setString(given);
                return JS_DefineProperty(cx_, env, name, v, JSPROP_ENUMERATE);
            };
            JS::RootedScript instance(cx_);
            ok = env && define("html", m.html, &givenHtml) && define("url", m.url, &givenUrl) &&
                 (!m.title || define("title", *m.title, &givenTitle)) &&
                 (instance = JS::InstantiateGlobalStencil(cx_, JS::InstantiateOptions(), stencil)) &&
                 JS::ExecuteInJSMEnvironment(cx_, instance, env) && jobs_->drain(cx_) &&
                 read(m, env, "html", givenHtml, html, htmlChanged, err) &&
                 (!m.title || read(m, env, "title", givenTitle, title, titleChanged, err));
        } catch (const std::bad_alloc&) {
            ok = false;
            outOfMemory_ = true;
        }
        watchdog_->disarm();
        if (!ok && err->empty()) *err = failure(m.name);
    }
    const bool stopped = !ok && (outOfMemory_ || watchdog_->expired());
    ceiling_ = SIZE_MAX;
    if (meter.refuse) meter.refuse(SIZE_MAX);
    endRun(stopped);
    // A run stopped at a limit may leave the process's memory in pieces; a fresh helper costs little
    // beside such a run.
    if (stopped) retire_ = true;
    if (ok) {
        if (htmlChanged) r.html = html;
        if (titleChanged) r.title = title;
    }
    return ok;
}

void Engine::answer(std::string_view payload, std::string& reply) {
    frames::Request m;
    frames::Reply r;
    std::string why;
    if (!frames::decode(payload, m)) {
        why = "the script helper was sent a request it cannot read";
        retire_ = true;
    } else if (m.kind == frames::Kind::Compile) {
        if (compile(m.id, m.name, m.source, &why)) r.kind = frames::Kind::Done;
    } else if (run(m, r, &why)) {
        r.kind = frames::Kind::Done;
    }
    if (!why.empty()) {
        r = {};
        r.kind = frames::Kind::Failed;
        r.message = why;
    }
    // The memory a helper holds between runs stays small, or the helper ends.
    if (meter.allocated && meter.allocated() > restingLimit + payload.size() + r.html.value_or("").size() +
                                                   r.title.value_or("").size())
        retire_ = true;
    r.retire = retire_;
    frames::encode(r, reply);
}

}  // namespace

void setMeter(const Meter& m) { meter = m; }

bool start(std::string* err) { return Engine::instance(err) != nullptr; }

void answer(std::string_view request, std::string& reply) {
    std::string err;
    Engine* engine = Engine::instance(&err);
    if (!engine) {
        frames::Reply r;
        r.kind = frames::Kind::Failed;
        r.message = err;
        r.retire = true;
        frames::encode(r, reply);
        return;
    }
    engine->answer(request, reply);
}

}  // namespace scrapers::engine

#include "scrapers/script/script.h"

// A Rooted links itself into a list on the context for as long as it lives; GCC 12 takes that for a
// pointer to a local that outlives it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif

#include <encoding_rs_mem.h>
#include <jsapi.h>
#include <jsfriendapi.h>
#include <js/Array.h>
#include <js/BuildId.h>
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
#include <js/MemoryMetrics.h>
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
#include <js/friend/JSMEnvironment.h>
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>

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

namespace scrapers {

namespace {

using Clock = std::chrono::steady_clock;

// Past this, a run has its memory measured at each look of the watchdog; an ordinary run takes well
// under a millisecond and is never measured.
constexpr auto longRun = std::chrono::milliseconds(50);

// The reasons runScript gives when the engine, not the script, ends a run.
std::string timeLimitMessage() {
    const auto ms = scriptTimeLimit.count();
    return "time limit of " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms") +
           " exceeded";
}
constexpr std::string_view outOfMemoryMessage = "out of memory";

// ---- Once per process ----------------------------------------------------------------------------

// The engine's transferable form of compiled scripts is stamped with a build id and refused under
// another; it never leaves the process, so any constant serves.
bool buildId(JS::BuildIdCharVector* id) {
    static constexpr char stamp[] = "mjf-scripts";
    return id->append(stamp, sizeof stamp - 1);
}

// JS_Init, and the runtime that every thread's runtime is a child of: it parses the engine's own
// library of built-ins written in JavaScript once (some 30 ms), which the children then share instead of
// parsing it again. A thread holds at most one engine, so the parent has a thread of its own, which
// waits for the process to end.
//
// The engine's library must be shut down before its own static objects are destroyed, or they are
// destroyed under its helper threads; that needs every engine gone first. An exit handler does it when
// every thread's engine has ended (threads joined before exit), and otherwise ends the process itself,
// with the status it was given. The object is never destroyed.
class Process {
public:
    static Process& instance() {
        static Process& p = *new Process;
        static std::once_flag once;
        std::call_once(once, [] { p.start(); });
        return p;
    }

    JSRuntime* parent = nullptr;
    std::string failure;  // why the engine cannot be used, when it cannot
    std::atomic<int> engines{0};

private:
    void start() {
        JS::SetProcessBuildIdOp(buildId);
        if (const char* why = JS_InitWithFailureDiagnostic()) {
            failure = std::string("JavaScript engine failed to start: ") + why;
            return;
        }
        std::unique_lock lock(mutex_);
        thread_ = std::thread([this] { holdParent(); });
        changed_.wait(lock, [this] { return started_; });
        if (!parent) {
            failure = "JavaScript engine failed to start: out of memory";
            lock.unlock();
            thread_.join();
            return;
        }
        on_exit([](int status, void*) { instance().shutDown(status); }, nullptr);
    }

    void holdParent() {
        JSContext* cx = JS_NewContext(JS::DefaultHeapMaxBytes);
        if (cx && !JS::InitSelfHostedCode(cx)) {
            JS_DestroyContext(cx);
            cx = nullptr;
        }
        // Every run's script is new to the engine, and the baseline interpreter that would take it over
        // rewrites executable memory as it goes, each time making every core flush its address cache:
        // without it a one-line script on a chapter page costs a third to two thirds less CPU (three
        // times less on 16 threads), while loops that run long still reach the compilers. The option
        // holds for the whole process; it is set here, before any other engine exists.
        if (cx) JS_SetGlobalJitCompilerOption(cx, JSJITCOMPILER_BASELINE_INTERPRETER_ENABLE, 0);
        std::unique_lock lock(mutex_);
        parent = cx ? JS_GetRuntime(cx) : nullptr;
        started_ = true;
        changed_.notify_all();
        if (!cx) return;
        changed_.wait(lock, [this] { return ending_; });
        JS_DestroyContext(cx);
    }

    void shutDown(int status) {
        if (engines.load() != 0) {
            // Another thread's engine still runs: the library cannot be shut down under it, and its
            // static objects would fail as they are destroyed (a crash instead of `status`), so the
            // process ends here, its output flushed.
            std::fflush(nullptr);
            std::_Exit(status);
        }
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
        JS_ShutDown();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false, ending_ = false;
    std::thread thread_;
};

// ---- Text ----------------------------------------------------------------------------------------

// What a thread keeps between runs for the conversions: a chapter page's worth, and more only while a
// larger page is being converted.
constexpr size_t keptBytes = size_t{1} << 20;

// Scratch space for the conversions, kept by each thread: a run neither fills it with zeros first nor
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

// UTF-16 of the text, in the thread's scratch space: the units and their number. Bytes that are not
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

// A lone surrogate becomes U+FFFD.
bool toUtf8(JSContext* cx, JS::HandleString str, std::string& out) {
    thread_local Scratch<char> scratch;
    // Three bytes of UTF-8 at most for each code unit (a pair of surrogates takes four for two).
    const size_t room = JS_GetStringLength(str) * 3;
    char* bytes = scratch.get(room);
    const auto done = JS_EncodeStringToUTF8BufferPartial(cx, str, mozilla::Span(bytes, room));
    if (done) out.assign(bytes, mozilla::Get<1>(*done));
    scratch.trim();
    if (!done) JS_ReportOutOfMemory(cx);
    return done.isSome();
}

// String() of the value.
bool stringOf(JSContext* cx, JS::HandleValue v, std::string& out) {
    JS::RootedString str(cx, JS::ToString(cx, v));
    return str && toUtf8(cx, str, out);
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

const JSFunctionSpec webFunctions[] = {
    JS_FN("atob", atob, 1, 0),
    JS_FN("btoa", btoa, 1, 0),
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
    return where + ": " + utils::excerpt(report.toStringResult().c_str());
}

// ---- The watchdog ---------------------------------------------------------------------------------

class Engine;

// One thread for every engine of the process: through the engine's interrupt callback it ends each run
// still going at its deadline, and has a run that has gone on for a while measure its memory. It looks
// every 50 ms while runs go on (the limits hold within that), and sleeps without waking once they have
// stopped for a second, so an idle process costs nothing.
class Watchdog {
public:
    static Watchdog& instance() {
        static Watchdog w;
        return w;
    }

    void arm(Engine* e, Clock::time_point start);
    void disarm(Engine* e);

private:
    Watchdog() : thread_([this] { loop(); }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    void loop();

    struct Run {
        Engine* engine;
        Clock::time_point start;
        bool expired;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Run> runs_;
    bool asleep_ = false;
    bool stop_ = false;
    std::thread thread_;
};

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

// ---- The engine of a thread ---------------------------------------------------------------------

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

class Engine {
public:
    // This thread's engine; nullptr with *err set when it cannot be made.
    static Engine* forThisThread(std::string* err);

    ~Engine();

    JSContext* cx() const { return cx_; }

    // The realm that runs are made in: created, or made anew after a run left something in it.
    JSObject* realm(std::string* err);
    // After each run: nothing it did may reach the next one.
    void endRun();

    // The script decoded in this engine, from a small cache.
    JS::Stencil* stencil(uint64_t id, const std::vector<uint8_t>& code);

    Jobs& jobs() { return *jobs_; }
    ExternalText& text() { return *text_; }

    bool timedOut() const { return timedOut_.load(std::memory_order_relaxed); }
    bool outOfMemory() const { return outOfMemory_; }

    // Called by the watchdog, with its lock held.
    void expire() {
        timedOut_.store(true, std::memory_order_relaxed);
        JS_RequestInterruptCallback(cx_);
    }
    void measure() {
        measure_.store(true, std::memory_order_relaxed);
        JS_RequestInterruptCallback(cx_);
    }
    void startRun() {
        timedOut_.store(false, std::memory_order_relaxed);
        measure_.store(false, std::memory_order_relaxed);
        outOfMemory_ = false;
    }

    bool globalChanged = false;

private:
    explicit Engine(JSContext* cx) : cx_(cx) { ++Process::instance().engines; }
    bool init();
    bool lockDown(JS::HandleObject global);

    static bool onInterrupt(JSContext* cx);
    static void onOutOfMemory(JSContext* cx, void* data);

    JSContext* cx_;
    // Outlives the context, whose end collects the last external strings.
    std::unique_ptr<ExternalText> text_ = std::make_unique<ExternalText>();
    std::unique_ptr<Jobs> jobs_;
    std::unique_ptr<JS::PersistentRootedObject> global_;
    std::unique_ptr<JS::PersistentRootedObject> emptyMatch_;
    std::vector<std::pair<uint64_t, RefPtr<JS::Stencil>>> stencils_;
    std::atomic<bool> timedOut_{false};
    std::atomic<bool> measure_{false};
    bool outOfMemory_ = false;
};

thread_local std::unique_ptr<Engine> threadEngine;

bool noteGlobalAdded(JSContext* cx, JS::HandleObject, JS::HandleId, JS::HandleValue) {
    static_cast<Engine*>(JS_GetContextPrivate(cx))->globalChanged = true;
    return true;
}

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

Engine* Engine::forThisThread(std::string* err) {
    if (threadEngine) return threadEngine.get();
    Process& p = Process::instance();
    if (!p.failure.empty()) {
        *err = p.failure;
        return nullptr;
    }
    JSContext* cx = JS_NewContext(scriptMemoryLimit, p.parent);
    if (!cx) {
        *err = "JavaScript engine failed to start: out of memory";
        return nullptr;
    }
    std::unique_ptr<Engine> engine(new Engine(cx));
    if (!engine->init()) {
        *err = "JavaScript engine failed to start: out of memory";
        return nullptr;
    }
    threadEngine = std::move(engine);
    return threadEngine.get();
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
    return true;
}

Engine::~Engine() {
    stencils_.clear();
    emptyMatch_.reset();
    global_.reset();
    jobs_.reset();
    JS_DestroyContext(cx_);
    --Process::instance().engines;
}

size_t allocatedSize(const void* p) { return malloc_usable_size(const_cast<void*>(p)); }

// The engine caps its own heap of objects, but not what they hold from the C library's allocator (the
// characters of long strings, the contents of arrays and buffers), which a script can grow as fast. A
// run that has gone on for a while counts both, and ends when they pass the limit.
bool Engine::onInterrupt(JSContext* cx) {
    Engine* e = static_cast<Engine*>(JS_GetContextPrivate(cx));
    if (e->timedOut()) return false;
    if (e->measure_.exchange(false, std::memory_order_relaxed) && e->global_) {
        JS::RootedObject global(cx, *e->global_);
        JS::TabSizes sizes;
        if (JS::AddSizeOfTab(cx, global, allocatedSize, nullptr, &sizes) &&
            sizes.objects_ + sizes.strings_ + sizes.private_ + sizes.other_ > scriptMemoryLimit) {
            e->outOfMemory_ = true;
            return false;
        }
    }
    return true;
}

void Engine::onOutOfMemory(JSContext*, void* data) { static_cast<Engine*>(data)->outOfMemory_ = true; }

JSObject* Engine::realm(std::string* err) {
    if (global_) return *global_;
    JS::RealmOptions options;
    // FinalizationRegistry callbacks would run whenever the collector finds their objects dead, in a later
    // run; WeakRef comes with it.
    options.creationOptions().setWeakRefsEnabled(JS::WeakRefSpecifier::Disabled);
    JS::RootedObject global(cx_, JS_NewGlobalObject(cx_, &globalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global || !lockDown(global)) {
        JS_ClearPendingException(cx_);
        *err = "JavaScript engine failed to start: out of memory";
        return nullptr;
    }
    global_ = std::make_unique<JS::PersistentRootedObject>(cx_, global);
    globalChanged = false;
    return global;
}

// Every run shares the realm, so nothing in it may change: every built-in object is frozen (its
// properties, its prototype), so are the global's own properties, and the global's prototype is fixed.
// What a run declares lives in an environment of its own; a property it adds to the global object is
// noted, and the realm is then made anew before the next run.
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

    // RegExp.$1, RegExp.lastMatch and their kin keep the last match of the realm; after each run, a match
    // of nothing in the empty string replaces whatever a run matched.
    JS::RootedObject empty(cx_, JS::NewRegExpObject(cx_, "", 0, JS::RegExpFlags(JS::RegExpFlag::NoFlags)));
    if (!empty) return false;
    emptyMatch_ = std::make_unique<JS::PersistentRootedObject>(cx_, empty);
    return true;
}

void Engine::endRun() {
    JS_ClearPendingException(cx_);
    jobs_->clear();
    if (!global_) return;
    JS::RootedObject global(cx_, *global_);
    JSAutoRealm ar(cx_, global);
    bool extensible = false;
    size_t index = 0;
    JS::RootedValue match(cx_);
    const bool reset = JS_IsExtensible(cx_, global, &extensible) &&
                       JS::ExecuteRegExp(cx_, global, *emptyMatch_, u"", 0, &index, true, &match);
    JS_ClearPendingException(cx_);
    if (!reset || !extensible || globalChanged) {
        // Left for the collector; the next run makes the realm anew.
        global_.reset();
        emptyMatch_.reset();
    }
    // A run stopped at a limit may have left a heap of garbage: it goes now, not in some later run, and
    // its memory with it. The pages given to earlier runs come back once a megabyte of them waits: a
    // collection costs some 0.3 to 0.5 ms, and comes every few dozen chapter pages.
    if (outOfMemory_ || timedOut()) {
        JS_GC(cx_);
    } else if (text_->outstanding() > keptBytes) {
        JS::PrepareForFullGC(cx_);
        JS::NonIncrementalGC(cx_, JS::GCOptions::Normal, JS::GCReason::API);
    }
}

JS::Stencil* Engine::stencil(uint64_t id, const std::vector<uint8_t>& code) {
    for (auto& [cached, stencil] : stencils_)
        if (cached == id) return stencil;
    JS::DecodeOptions options;
    JS::Stencil* decoded = nullptr;
    const JS::TranscodeRange range(code.data(), code.size());
    if (JS::DecodeStencil(cx_, options, range, &decoded) != JS::TranscodeResult::Ok || !decoded) return nullptr;
    // Scripts are compiled at start-up, one or two per run of the tool: a few cover them all.
    constexpr size_t kept = 8;
    if (stencils_.size() == kept) stencils_.erase(stencils_.begin());
    stencils_.emplace_back(id, RefPtr<JS::Stencil>(already_AddRefed<JS::Stencil>(decoded)));
    return decoded;
}

void Watchdog::arm(Engine* e, Clock::time_point start) {
    bool wake;
    {
        std::lock_guard lock(mutex_);
        runs_.push_back({e, start, false});
        wake = asleep_;
        asleep_ = false;
    }
    if (wake) wake_.notify_one();
}

void Watchdog::disarm(Engine* e) {
    std::lock_guard lock(mutex_);
    std::erase_if(runs_, [e](const Run& r) { return r.engine == e; });
}

void Watchdog::loop() {
    constexpr auto tick = std::chrono::milliseconds(50);
    constexpr auto idleAfter = std::chrono::seconds(1);
    std::unique_lock lock(mutex_);
    auto lastBusy = Clock::now();
    while (!stop_) {
        const auto now = Clock::now();
        if (!runs_.empty()) lastBusy = now;
        if (runs_.empty() && now - lastBusy >= idleAfter) {
            asleep_ = true;
            wake_.wait(lock, [this] { return stop_ || !asleep_; });
            lastBusy = Clock::now();
            continue;
        }
        wake_.wait_for(lock, tick);
        const auto after = Clock::now();
        for (Run& r : runs_) {
            if (r.expired) continue;
            if (after - r.start >= scriptTimeLimit) {
                r.engine->expire();
                r.expired = true;
            } else if (after - r.start >= longRun) {
                r.engine->measure();
            }
        }
    }
}

// Arms the watchdog for one run and takes it off again, whatever way the run ends.
class Deadline {
public:
    explicit Deadline(Engine* e) : engine_(e) {
        e->startRun();
        Watchdog::instance().arm(e, Clock::now());
    }
    ~Deadline() { Watchdog::instance().disarm(engine_); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    Engine* engine_;
};

std::atomic<uint64_t> nextScriptId{1};

// Options shared by compiling and running: the script is compiled for an environment of its own rather
// than the global scope (what it declares stays in its run), with every function compiled at once
// (instantiating it per run then parses nothing again).
void setScriptOptions(JS::CompileOptions& options, const char* name) {
    options.setFileAndLine(name, 1).setNonSyntacticScope(true).setNoScriptRval(true).setForceFullParse();
}

}  // namespace

Script::Script(std::string name, std::vector<uint8_t> code)
    : name_(std::move(name)), code_(std::move(code)), id_(nextScriptId.fetch_add(1)) {}

std::shared_ptr<const Script> compileScript(std::string_view source, std::string_view name, std::string* err) {
    Engine* engine = Engine::forThisThread(err);
    if (!engine) return nullptr;
    JSContext* cx = engine->cx();
    JS::RootedObject global(cx, engine->realm(err));
    if (!global) return nullptr;
    JSAutoRealm ar(cx, global);

    const std::string fileName(name);
    JS::CompileOptions options(cx);
    setScriptOptions(options, fileName.c_str());
    JS::SourceText<mozilla::Utf8Unit> text;
    std::string repaired;
    const std::string_view utf8 = utils::repairUTF8(source, repaired);
    if (!text.init(cx, utf8.data(), utf8.size(), JS::SourceOwnership::Borrowed)) {
        JS_ClearPendingException(cx);
        *err = fileName + ": " + std::string(outOfMemoryMessage);
        return nullptr;
    }
    RefPtr<JS::Stencil> stencil = JS::CompileGlobalScriptToStencil(cx, options, text);
    if (!stencil) {
        *err = exceptionMessage(cx, fileName, Stage::Compiling);
        return nullptr;
    }
    JS::TranscodeBuffer buffer;
    if (JS::EncodeStencil(cx, stencil, buffer) != JS::TranscodeResult::Ok) {
        JS_ClearPendingException(cx);
        *err = fileName + ": the compiled script could not be kept";
        return nullptr;
    }
    return std::shared_ptr<const Script>(new Script(fileName, std::vector<uint8_t>(buffer.begin(), buffer.end())));
}

bool runScript(const Script& script, ScriptValues& values, std::string* err) {
    Engine* engine = Engine::forThisThread(err);
    if (!engine) return false;
    JSContext* cx = engine->cx();
    JS::RootedObject global(cx, engine->realm(err));
    if (!global) return false;

    // Results are written into buffers kept by the thread and swapped with the caller's: neither side
    // asks the allocator for a page's worth of memory per run.
    thread_local std::string html, title;
    bool ok = false, htmlChanged = false, titleChanged = false;
    {
        JSAutoRealm ar(cx, global);
        JS::Stencil* stencil = engine->stencil(script.id_, script.code_);
        if (!stencil) {
            JS_ClearPendingException(cx);
            *err = script.name() + ": the compiled script could not be read";
            return false;
        }
        Deadline deadline(engine);
        JS::RootedObject env(cx, JS::NewJSMEnvironment(cx));
        JS::RootedValue v(cx);
        // The strings given, kept to tell whether the script left a global as it was: then the text
        // needs no converting back.
        JS::RootedString givenHtml(cx), givenTitle(cx), givenUrl(cx);
        const auto define = [&](const char* name, std::string_view value, JS::MutableHandleString given) {
            given.set(newString(cx, value, engine->text()));
            if (!given) return false;
            v.setString(given);
            return JS_DefineProperty(cx, env, name, v, JSPROP_ENUMERATE);
        };
        const auto read = [&](const char* name, JS::HandleString given, std::string& out, bool& changed) {
            if (!JS_GetProperty(cx, env, name, &v)) return false;
            changed = !v.isString() || v.toString() != given;
            return !changed || stringOf(cx, v, out);
        };
        JS::RootedScript instance(cx);
        ok = env && define("html", values.html, &givenHtml) && define("url", values.url, &givenUrl) &&
             (!values.title || define("title", *values.title, &givenTitle)) &&
             (instance = JS::InstantiateGlobalStencil(cx, JS::InstantiateOptions(), stencil)) &&
             JS::ExecuteInJSMEnvironment(cx, instance, env) && engine->jobs().drain(cx) &&
             read("html", givenHtml, html, htmlChanged) &&
             (!values.title || read("title", givenTitle, title, titleChanged));
        if (!ok) {
            if (engine->outOfMemory() || JS_IsThrowingOutOfMemory(cx)) *err = outOfMemoryMessage;
            else if (JS_IsExceptionPending(cx)) *err = exceptionMessage(cx, script.name(), Stage::Running);
            else if (engine->timedOut()) *err = timeLimitMessage();
            else *err = script.name() + ": the script was stopped";
        }
    }
    engine->endRun();
    if (!ok) return false;
    if (htmlChanged) values.html.swap(html);
    if (values.title && titleChanged) values.title->swap(title);
    for (std::string* kept : {&html, &title})
        if (kept->capacity() > keptBytes) *kept = std::string();
    return true;
}

}  // namespace scrapers

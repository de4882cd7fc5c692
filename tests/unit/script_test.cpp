// Site scripts: the language they may use, what they see and leave, what one run cannot pass to the
// next, and the limits that end a run.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "scrapers/script/script.h"

namespace {

using scrapers::ScriptValues;

// Only the plain build's helper has an allocator that refuses past the limit; a sanitizer's allocator
// cannot be made to, and its helper counts memory between the engine's steps alone.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool allocatorRefuses = false;
#else
constexpr bool allocatorRefuses = true;
#endif

// Compiles under the name chapter.script, with which the error messages expected below begin. A
// failure is recorded here and null comes back, so a caller that dereferences the result relies on
// its source being valid.
std::shared_ptr<const scrapers::Script> compiled(std::string_view source) {
    std::string err;
    auto script = scrapers::compileScript(source, "chapter.script", &err);
    EXPECT_TRUE(script) << source << ": " << err;
    return script;
}

// The html a chapter script leaves, or "error: " and the reason.
std::string htmlAfter(const scrapers::Script& script, std::string html) {
    // Title and url are the same for each run through this helper, so a script's result depends on
    // its html alone.
    ScriptValues values{std::move(html), "第一章", "http://127.0.0.1/book/1/1.html"};
    std::string err;
    // The reason shares the return value with the html, which lets one want column hold results
    // and failures alike.
    if (!scrapers::runScript(script, values, &err)) return "error: " + err;
    return values.html;
}

// Compiles and runs in one step. The text for a failed compile lets a table go on to its next row,
// where dereferencing the null script would end the whole program.
std::string htmlAfter(std::string_view source, std::string html = "") {
    auto script = compiled(source);
    return script ? htmlAfter(*script, std::move(html)) : "not compiled";
}

// html is what the script finds in its global of that name, want what it leaves there or the error
// text of htmlAfter. The views point at string literals, which last as long as the program.
struct Case {
    std::string_view script;
    std::string_view html;
    std::string_view want;
};

// A construct the engine lacks shows up as an error text or "not compiled" in place of want. The
// async row sets html in a promise job, so html may be read only after the pending jobs have run.
// The row with padStart joins three results: 0007, the code point 98 of b, and the length 2 of a
// character outside the basic plane, giving 0007982.
TEST(ScriptLanguage, CurrentJavaScript) {
    const Case cases[] = {
        {"html = [1, 2].map(x => x * 2).join()", "", "2,4"},
        {"const a = 1; let b = 2; b += a; html = String(b)", "", "3"},
        {"html = Math.max(...[1, 5, 3]) + [...'ab'].join('-')", "", "5a-b"},
        {"const n = 2; html = `${n} 章`", "", "2 章"},
        {"html = [...html.matchAll(/\\d/g)].map(m => m[0]).join()", "a1b2", "1,2"},
        {"const o = {a: {b: 1}}; html = `${o.a?.b},${o.x?.b},${o.f?.()}`", "", "1,undefined,undefined"},
        {"html = (null ?? 'n') + (0 ?? 'z')", "", "n0"},
        {"html = [1, [2, [3, [4]]]].flat(Infinity).join()", "", "1,2,3,4"},
        {"const {a, b: [c, ...d]} = {a: 1, b: [2, 3, 4]}; html = `${a}${c}${d}`", "", "123,4"},
        {"class A { m() { return 'a' } } class B extends A { #n = 'b'; m() { return super.m() + this.#n } } "
         "html = new B().m()",
         "", "ab"},
        {"const f = (a, b = 2, ...r) => a + b + r.length; html = String(f(1) + f(1, 1, 9, 9))", "", "7"},
        {"function* g() { yield 1; yield 2 } html = [...g()].join()", "", "1,2"},
        {"html = JSON.stringify(Object.fromEntries(Object.entries({a: 1}).map(([k, v]) => [k, v + 1])))", "",
         "{\"a\":2}"},
        {"(async () => { html = await Promise.resolve('later') })()", "", "later"},
        {"html = String(2n ** 64n)", "", "18446744073709551616"},
        {"html = html.replaceAll('-', '+').at(-1)", "a-b-", "+"},
        {"html = [...new Set('abca')].join('') + new Map([[1, 'x']]).get(1)", "", "abcx"},
        {"html = html.padStart(4, '0') + 'ab'.codePointAt(1) + String.fromCodePoint(0x1F600).length", "7", "0007982"},
        {"const m = /(?<y>\\d{4})-(?<m>\\d\\d)/u.exec(html); html = m.groups.m + m.groups.y", "2024-05", "052024"},
        // Paragraphs a page's own script puts in order.
        {"html = [...html.matchAll(/<dd data-id=\"(\\d+)\">(.*?)<\\/dd>/g)].sort((x, y) => x[1] - y[1])"
         ".map(m => m[2]).join('')",
         "<dd data-id=\"3\">丙</dd><dd data-id=\"1\">甲</dd><dd data-id=\"2\">乙</dd>", "甲乙丙"},
    };
    for (const auto& [script, html, want] : cases) EXPECT_EQ(htmlAfter(script, std::string(html)), want) << script;
}

// atob yields one character for each byte. 56ys5LiA56ug therefore becomes nine characters, escape
// writes them as %XX, and decodeURIComponent reads those as UTF-8 and gives the three characters
// 第一章. Padding may be left out altogether, but a wrong amount of it is an error. The /+8A row
// carries a zero byte through both directions, which must not cut the string short.
TEST(ScriptWeb, AtobAndBtoa) {
    const Case cases[] = {
        {"html = atob('aGVsbG8=')", "", "hello"},
        {"html = atob(' aGVs\\tbG8\\n\\f\\r')", "", "hello"},
        {"html = atob('aGVsbG8') + atob('aGk') + atob('')", "", "hellohi"},
        {"html = btoa('hello') + ' ' + btoa('') + btoa('\\xff')", "", "aGVsbG8= /w=="},
        {"html = btoa(atob('/+8A')) + atob('/w==').charCodeAt(0)", "", "/+8A255"},
        // Base64 of UTF-8, the usual way a page hides its text.
        {"html = decodeURIComponent(escape(atob('56ys5LiA56ug')))", "", "第一章"},
        {"html = decodeURIComponent(escape(atob(btoa(unescape(encodeURIComponent(html))))))", "天地玄黄，宇宙洪荒。",
         "天地玄黄，宇宙洪荒。"},
        {"html = escape('中a') + unescape('%u4E2D%41')", "", "%u4E2Da中A"},
        // Bad input throws what a script can catch.
        {"const bad = ['a', 'aGVsbG8==', 'aG=Vs', 'YQ=', 'a*b=', '中文']; html = bad.map(s => { try { atob(s); return 'no' } "
         "catch (e) { return e instanceof Error } }).join()",
         "", "true,true,true,true,true,true"},
        {"try { btoa('中') } catch (e) { html = 'caught' }", "", "caught"},
    };
    for (const auto& [script, html, want] : cases) EXPECT_EQ(htmlAfter(script, std::string(html)), want) << script;
    // Left uncaught, the error ends the run and arrives with its place; column 5, counted from 1,
    // is the opening parenthesis of the call.
    EXPECT_EQ(htmlAfter("atob('*')"), "error: chapter.script:1:5: Error: atob: the string is not correctly encoded base64");
}

// values is input and output at once: the script's globals start from it, and what html and title
// hold at the end comes back in the same struct.
TEST(ScriptGlobals, HtmlTitleAndUrlAreReadAndWritten) {
    auto script = compiled("html = url + ' ' + html; title = `${title}（上）`");
    ScriptValues values{"<p>正文</p>", "第一章", "http://127.0.0.1/book/1/1.html"};
    std::string err;
    ASSERT_TRUE(scrapers::runScript(*script, values, &err)) << err;
    EXPECT_EQ(values.html, "http://127.0.0.1/book/1/1.html <p>正文</p>");
    EXPECT_EQ(values.title, "第一章（上）");
}

TEST(ScriptGlobals, BookScriptHasNoTitle) {
    auto script = compiled("html = typeof title; title = 1");
    ScriptValues values{"", std::nullopt, "http://127.0.0.1/book/1/"};
    std::string err;
    ASSERT_TRUE(scrapers::runScript(*script, values, &err)) << err;
    EXPECT_EQ(values.html, "undefined");
    EXPECT_EQ(values.title, std::nullopt);
}

// What a script leaves in html or title must be a string: anything else fails the page with its kind,
// where String() of it once wrote "undefined" into the book.
TEST(ScriptGlobals, OnlyStringsAreTaken) {
    const Case cases[] = {
        {"html = '文本'", "", "文本"},
        {"html = html.match(/<p id=\"x\">(.*?)<\\/p>/)?.[1]", "<p>没有那一段</p>",
         "error: chapter.script 没有把 html 设为文本（undefined）"},
        {"html = null", "", "error: chapter.script 没有把 html 设为文本（null）"},
        {"html = 42", "", "error: chapter.script 没有把 html 设为文本（number）"},
        {"html = ['a', 'b']", "", "error: chapter.script 没有把 html 设为文本（object）"},
        {"html = {toString() { return '对象' }}", "", "error: chapter.script 没有把 html 设为文本（object）"},
        {"delete html", "x", "error: chapter.script 没有把 html 设为文本（undefined）"},
        {"title = undefined", "x", "error: chapter.script 没有把 title 设为文本（undefined）"},
        {"title = 1n", "x", "error: chapter.script 没有把 title 设为文本（bigint）"},
        // Bytes that are not UTF-8 arrive as U+FFFD; a lone surrogate leaves as one.
        {"html = html.length + html", "a\xFF\xC3", "3a\uFFFD\uFFFD"},
        {"html = '\\uD800' + html + '\\uDC00' + '\\uD83D\\uDE00'", "x", "\uFFFDx\uFFFD\U0001F600"},
    };
    for (const auto& [script, html, want] : cases) EXPECT_EQ(htmlAfter(script, std::string(html)), want) << script;
}

// Pages of chapter size and more, run after run on one thread: their text reaches the engine in buffers
// it hands back when it collects them, and must come through whole every time.
TEST(ScriptGlobals, LongPagesRunAfterRun) {
    auto script = compiled("html = html.replace(/甲/g, '乙')");
    std::string page;
    while (page.size() < 60000) page += "<p>甲子乙丑，丙寅丁卯。ascii text \xF0\x9F\x98\x80</p>\n";
    // Seven lengths in turn, from the whole page down to about 6,000 bytes less. Each cut falls
    // just after a line feed, so no multi-byte character is split.
    for (int run = 0; run < 120; ++run) {
        // Lengths that differ from run to run, so buffers are taken back for shorter and longer pages.
        const std::string html = page.substr(0, page.rfind('\n', page.size() - 1 - (run % 7) * 1000) + 1);
        std::string want = html;
        // Both characters take three bytes in UTF-8, so the length stays the same. The search
        // resumes at the replacement, which is not 甲, so the loop moves on and ends.
        for (size_t at = 0; (at = want.find("甲", at)) != std::string::npos;) want.replace(at, 3, "乙");
        ASSERT_EQ(htmlAfter(*script, html), want) << "run " << run;
    }
}

// The script changes both globals before it throws, so the test fails if values is written before
// the run is known to have succeeded. Column 44 is the new after throw, where the error object is
// made.
TEST(ScriptGlobals, FailureLeavesValuesAsTheyWere) {
    auto script = compiled("html = 'changed'; title = 'changed'; throw new TypeError('章节 ' + url)");
    ScriptValues values{"<p>原文</p>", "第一章", "http://127.0.0.1/1.html"};
    std::string err;
    EXPECT_FALSE(scrapers::runScript(*script, values, &err));
    EXPECT_EQ(err, "chapter.script:1:44: TypeError: 章节 http://127.0.0.1/1.html");
    EXPECT_EQ(values.html, "<p>原文</p>");
    EXPECT_EQ(values.title, "第一章");
}

TEST(ScriptGlobals, NoFileNetworkProcessOrTimer) {
    const std::string_view names[] = {"require", "load",       "readFile", "os",    "fetch",    "XMLHttpRequest",
                                      "setTimeout", "setInterval", "print",   "quit",  "read",     "system",
                                      "document",   "window",      "process", "Deno", "WebAssembly", "Debugger"};
    // typeof does not throw for a name that was never declared, so each missing name gives
    // "undefined" and one that exists gives another word, such as "function".
    for (std::string_view name : names)
        EXPECT_EQ(htmlAfter("html = typeof " + std::string(name)), "undefined") << name;
}

// Whatever a run does to the globals and the built-ins, the next run of the same script on the same
// thread starts as the first did.
TEST(ScriptRuns, NothingPassesFromOneRunToTheNext) {
    // Each script writes what it can see of an earlier run into html and leaves traces of its own:
    // globals, changed prototypes, the last regular expression match, code run through eval and
    // Function, and a promise job. A trace that survives makes the second html differ from the
    // first.
    const std::string_view scripts[] = {
        "html = [typeof seen, typeof implicit, ''.seen, [].seen, typeof globalThis.seen, RegExp.$1, RegExp.input].join();"
        "var seen = 1; implicit = 1; const c = 1; let l = 1; function f() {}",
        "html = [''.seen, typeof Object.prototype.polluted].join(); String.prototype.seen = 1; "
        "Object.prototype.polluted = 1; Reflect.defineProperty(Array.prototype, 'seen', {value: 1})",
        "html = String(typeof globalThis.seen); globalThis.seen = 1; Object.defineProperty(globalThis, 'x', {value: 1});"
        "(0, eval)('var evaluated = 1'); Function('fromFunction = 1')()",
        "html = String(Array.prototype.push === [].push && typeof JSON.parse); Array.prototype.push = null; JSON.parse = 1;"
        "Object.setPrototypeOf(globalThis, null); Math.max.tag = 1; String = null",
        "html = String(/(seen)/.exec('seen') && RegExp.$1) + RegExp.lastParen",
        "html = String(typeof Object.getPrototypeOf([][Symbol.iterator]()).seen);"
        "Object.getPrototypeOf([][Symbol.iterator]()).seen = 1",
        "Promise.resolve().then(() => { html += typeof queued; globalThis.queued = 1 })",
    };
    for (std::string_view source : scripts) {
        auto script = compiled(source);
        // compiled has already recorded the failure; skipping avoids dereferencing null.
        if (!script) continue;
        const std::string first = htmlAfter(*script, "");
        EXPECT_EQ(htmlAfter(*script, ""), first) << source;
    }
    // Two equal runs could both be wrong, for instance by failing alike, so two scripts are also
    // held to exact text. join writes an undefined element as nothing, which is why ''.seen and
    // [].seen leave just their commas while the typeof results are spelled out.
    EXPECT_EQ(htmlAfter(scripts[0], ""), "undefined,undefined,,,undefined,,");
    EXPECT_EQ(htmlAfter(scripts[1], ""), ",undefined");
}

// A const, let or class may be declared once in a global scope, so a second run that shared the
// first one's scope would end in a redeclaration error.
TEST(ScriptRuns, TopLevelDeclarationsOnTwoRunsInARow) {
    auto script = compiled("const greeting = 'hello'; let count = 1; class C {} function f() { return count }"
                           "html = greeting + f()");
    EXPECT_EQ(htmlAfter(*script, ""), "hello1");
    EXPECT_EQ(htmlAfter(*script, ""), "hello1");
}

// With the built-ins frozen, assigning to a property a built-in prototype has must still work on a
// script's own objects.
TEST(ScriptRuns, OwnObjectsTakeBuiltInNames) {
    // In JavaScript an assignment to a name inherited as a read-only property fails: silently in
    // ordinary code, with a TypeError in strict code such as the class body of E. The first three
    // rows must therefore still create the object's own property, while the last one writes to the
    // built-in prototype itself and must be refused.
    const Case cases[] = {
        {"const o = {}; o.toString = () => 'mine'; html = String(o)", "", "mine"},
        {"class E extends Error { constructor(m) { super(m); this.name = 'E' } } html = String(new E('m'))", "", "E: m"},
        {"function P() {} P.prototype.toString = function () { return 'p' }; P.prototype.constructor = P;"
         "html = String(new P()) + (new P().constructor === P)",
         "", "ptrue"},
        {"'use strict'; try { String.prototype.x = 1 } catch (e) { html = e.constructor.name }", "", "TypeError"},
    };
    for (const auto& [script, html, want] : cases) EXPECT_EQ(htmlAfter(script, std::string(html)), want) << script;
}

TEST(ScriptErrors, MessagesNameTheScriptLineAndColumn) {
    std::string err;
    EXPECT_EQ(scrapers::compileScript("html = 1;\nhtml = (", "chapter.script", &err), nullptr);
    EXPECT_EQ(err.rfind("chapter.script:2:9: SyntaxError: ", 0), 0u) << err;

    const Case cases[] = {
        {"\n\n  null.x", "", "error: chapter.script:3:3: TypeError: null has no properties"},
        {"throw 'plain'", "", "error: chapter.script:1:1: uncaught exception: plain"},
        {"function f() { f() } f()", "",
         "error: chapter.script:1:16: InternalError: too much recursion (a function that calls itself without end, "
         "or a regular expression that backtracks too far: write it without a repetition inside a repetition, "
         "such as (a|b)*)"},
        {"Promise.resolve().then(() => { throw new Error('in a job') })", "x", "x"},
    };
    for (const auto& [script, html, want] : cases) EXPECT_EQ(htmlAfter(script, std::string(html)), want) << script;
}

TEST(ScriptLimits, LoopForeverEndsAtTheTimeLimit) {
    auto script = compiled("for (;;) {}");
    EXPECT_EQ(htmlAfter(*script, ""), "error: chapter.script: time limit of 1 s CPU exceeded");
    EXPECT_EQ(htmlAfter("html = 'next'"), "next");
}

TEST(ScriptLimits, AllocatingWithoutEndStopsAtTheMemoryLimit) {
    // Typed arrays of 16 MiB, kept: each is one quick step (the system hands out zeroed pages only when
    // they are touched), so the limit comes long before the time limit, however busy the machine.
    auto script = compiled("const kept = []; for (;;) kept.push(new Uint8Array(1 << 24))");
    EXPECT_EQ(htmlAfter(*script, ""), "error: chapter.script: out of memory (more than 128 MiB)");
    EXPECT_EQ(htmlAfter("html = html.repeat(2)", "next"), "nextnext");
}

// Calls of the engine's own that look at no limit while they run: each ends at a bound all the same, and
// the next run is as ever. Before, one such call ran for seconds and took gigabytes, or ended the process.
TEST(ScriptLimits, CallsThatCannotBeInterrupted) {
    const Case cases[] = {
        // Searched without a look at the clock: its helper is stopped at 1.5 s of CPU.
        {"html = String(('a'.repeat(2e6) + 'b').indexOf('a'.repeat(1e6) + 'c'))", "",
         "error: chapter.script: time limit of 1 s CPU exceeded"},
        // Memory asked for inside one call: the allocator refuses past the limit.
        {"const n = 5e6; html = String(JSON.parse('['.repeat(n) + ']'.repeat(n)).length)", "",
         "error: chapter.script: out of memory (more than 128 MiB)"},
        {"html = String('\\uFDFA'.repeat(1e7).normalize('NFKD').length)", "",
         "error: chapter.script: out of memory (more than 128 MiB)"},
        {"html = btoa('x'.repeat(1e8))", "", "error: chapter.script: out of memory (more than 128 MiB)"},
        {"html = escape('中'.repeat(3e7))", "", "error: chapter.script: out of memory (more than 128 MiB)"},
        {"html = encodeURIComponent('中'.repeat(5e7))", "", "error: chapter.script: out of memory (more than 128 MiB)"},
    };
    for (const auto& [script, html, want] : cases) {
        if (!allocatorRefuses && want.find("out of memory") != std::string_view::npos) continue;
        EXPECT_EQ(htmlAfter(script, std::string(html)), want) << script;
        EXPECT_EQ(htmlAfter("html = html + 1", "next"), "next1") << "after " << script;
    }
}

// What a script leaves is at most 32 MiB of UTF-8, looked at before it is copied: a rope of half a
// billion characters costs nothing to refuse.
TEST(ScriptLimits, ResultsOver32MiBFailThePage) {
    const Case cases[] = {
        {"html = 'x'.repeat(2 ** 25)", "", ""},
        {"html = 'x'.repeat(2 ** 25 + 1)", "", "error: chapter.script: the html it left is larger than 32 MiB"},
        {"title = '中'.repeat(2 ** 24)", "", "error: chapter.script: the title it left is larger than 32 MiB"},
        {"let s = 'x'.repeat(2 ** 20); for (let i = 0; i < 9; ++i) s += s; html = s", "",
         "error: chapter.script: the html it left is larger than 32 MiB"},
        {"html = 'x'.repeat(2 ** 28)", "", "error: chapter.script: the html it left is larger than 32 MiB"},
    };
    for (const auto& [script, html, want] : cases) {
        const std::string got = htmlAfter(script, std::string(html));
        if (want.empty()) EXPECT_EQ(got.size(), size_t{1} << 25) << script;
        else EXPECT_EQ(got, want) << script;
    }
    EXPECT_EQ(htmlAfter("html = html", std::string((32 << 20) + 1, 'x')),
              "error: chapter.script: html is larger than 32 MiB before the script runs");
}

// The limit is CPU time, and the engine's compilers are on: a loop of four million rounds in a function
// is well inside it.
TEST(ScriptLimits, LoopsReachTheCompilers) {
    EXPECT_EQ(htmlAfter("(() => { let x = 0; for (let i = 0; i < 4e6; i++) x += i; html = String(x) })()"),
              "7999998000000");
}

// Packed page code assigns undeclared names, so every run writes to the global object; a property
// defined not to be deleted makes the realm anew. Neither may cost a run more than the one before: once,
// each run kept the realm it replaced, and from about the 1,290th every run failed.
TEST(ScriptRuns, GlobalWritesRunAfterRun) {
    auto deleted = compiled("Function('leaked = (typeof leaked) + 1')(); html = leaked");
    auto fixed = compiled("html = String(typeof k); Object.defineProperty(globalThis, 'k', {value: 1})");
    for (int run = 0; run < 2000; ++run) ASSERT_EQ(htmlAfter(*deleted, ""), "undefined1") << "run " << run;
    for (int run = 0; run < 1400; ++run) ASSERT_EQ(htmlAfter(*fixed, ""), "undefined") << "run " << run;
}

}  // namespace

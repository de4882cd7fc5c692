/*
 * Exercises the loading of a Netscape-format cookie file into a CookieJar and reads the outcome
 * back in two ways: the counts and line errors that loadCookieFile returns, and the Cookie header
 * the jar then gives for a URL. Times are passed in as arguments, so expiry is tested without
 * waiting. The flow is the same throughout: build the file's text, load it into a fresh jar at t0,
 * then compare.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "scrapers/net/cookie_file.h"
#include "scrapers/net/cookies.h"
#include "scrapers/page/url.h"

namespace {

using namespace std::chrono;
using scrapers::CookieJar;
using scrapers::loadCookieFile;

// 1709294400 in Unix seconds.
const system_clock::time_point t0 = sys_days{year{2024} / 3 / 1} + hours{12};

// Asks the jar for the header at a URL and a moment, t0 unless given. A URL that does not parse
// marks the test failed but does not stop it: an empty URL is used instead, so the remaining
// checks still run.
std::string header(CookieJar& jar, const std::string& url, system_clock::time_point at = t0) {
    std::optional<scrapers::URL> u = scrapers::parseURL(url);
    if (!u) ADD_FAILURE() << "does not parse: " << url;
    return jar.cookieHeader(u.value_or(scrapers::URL{}), at);
}

// As a browser's export writes it, with CRLF line ends and a few lines a
// hand edit got wrong.
const std::string exported =
    "# Netscape HTTP Cookie File\r\n"                                   // 1
    "# https://curl.se/docs/http-cookies.html\r\n"                      // 2
    "\r\n"                                                              // 3
    ".site.example\tTRUE\t/\tFALSE\t1709298000\tdom\td1\r\n"            // 4
    "www.site.example\tFALSE\t/\tFALSE\t0\thost\th1\r\n"                // 5
    "www.site.example\tFALSE\t/book/\tFALSE\t1709298000\tbook\tb1\r\n"  // 6
    ".site.example\tTRUE\t/\tTRUE\t1709298000\tsec\ts1\r\n"             // 7
    ".site.example\tTRUE\t/\tFALSE\t1709290000\told\to1\r\n"            // 8
    "#HttpOnly_.site.example\tTRUE\t/\tFALSE\t0\tsid\tabc=\r\n"         // 9
    "www.site.example\tFALSE\t/\tFALSE\t0\tshort\r\n"                   // 10: six fields
    "www.site.example\tFALSE\t/\tFALSE\tnever\tbad\tx\r\n"              // 11
    "   \r\n";                                                          // 12

TEST(CookieFile, BrowserExport) {
    CookieJar jar;
    scrapers::CookieFileResult r = loadCookieFile(exported, jar, t0);
    // Five are taken: dom, host, book, sec and sid. The cookie old has expiry 1709290000, 4400
    // seconds before t0, so it is counted as expired and not as an error. The line of spaces, like
    // the comments and the empty line, counts nowhere.
    EXPECT_EQ(r.added, 5);
    EXPECT_EQ(r.expired, 1);
    // ASSERT rather than EXPECT, because the indexing below needs both elements to exist. Error
    // line numbers count comments and blank lines too, which is why the six-field line is 10.
    ASSERT_EQ(r.errors.size(), 2u);
    EXPECT_EQ(r.errors[0].line, 10);
    EXPECT_EQ(r.errors[0].reason, "6 TAB-separated fields where 7 are needed");
    EXPECT_EQ(r.errors[1].line, 11);
    EXPECT_EQ(r.errors[1].reason, "expiry \"never\" is not a number of seconds");

    const struct {
        const char* url;
        const char* want;
    } checks[] = {
        {"http://www.site.example/", "dom=d1; host=h1; sid=abc="},
        {"https://www.site.example/", "dom=d1; host=h1; sec=s1; sid=abc="},
        {"http://www.site.example/book/12/3.html", "book=b1; dom=d1; host=h1; sid=abc="},
        {"http://www.site.example/bookshelf", "dom=d1; host=h1; sid=abc="},
        {"http://site.example/", "dom=d1; sid=abc="},
        {"https://m.site.example/book/", "dom=d1; sec=s1; sid=abc="},
        {"http://WWW.Site.Example/", "dom=d1; host=h1; sid=abc="},
        {"http://othersite.example/", ""},
    };
    for (const auto& c : checks) EXPECT_EQ(header(jar, c.url), c.want) << c.url;

    // The equality inside the loop would hold for a jar without sid too; this flag proves that the
    // #HttpOnly_ line was stored, with its mark, and not skipped as a comment.
    bool httpOnly = false;
    for (const scrapers::Cookie& c : jar.entries) {
        if (c.name == "sid") httpOnly = c.httpOnly;
        EXPECT_EQ(c.httpOnly, c.name == "sid") << c.name;
    }
    EXPECT_TRUE(httpOnly);
}

TEST(CookieFile, ExpiryLaterInTheRun) {
    CookieJar jar;
    loadCookieFile(exported, jar, t0);
    // dom and book expire at t0 + 3600 s; session cookies stay.
    EXPECT_EQ(header(jar, "http://www.site.example/book/", t0 + seconds{3599}), "book=b1; dom=d1; host=h1; sid=abc=");
    // The bound is exclusive: dom and book still go out one second earlier, and at the expiry
    // second itself they are gone.
    EXPECT_EQ(header(jar, "http://www.site.example/book/", t0 + seconds{3600}), "host=h1; sid=abc=");
}

TEST(CookieFile, LinesReported) {
    const struct {
        const char* line;
        const char* reason;  // "" when the line is taken
    } cases[] = {
        {"h.example\tFALSE\t/\tFALSE\t0\tn\tv", ""},
        {"h.example\tFALSE\t/\tFALSE\t0\tn\t", ""},  // empty value
        {"H.EXAMPLE\tfalse\t/\ttrue\t0\tn\tv", ""},
        {"h.example\tFALSE\t/\tFALSE\t0\tn\tv\textra", "8 TAB-separated fields where 7 are needed"},
        {"h.example FALSE / FALSE 0 n v", "1 TAB-separated fields where 7 are needed"},
        {"\tFALSE\t/\tFALSE\t0\tn\tv", "domain \"\" is not a host name"},
        {"h.example/x\tFALSE\t/\tFALSE\t0\tn\tv", "domain \"h.example/x\" is not a host name"},
        {"h.example\tYES\t/\tFALSE\t0\tn\tv", "include-subdomains flag \"YES\" is neither TRUE nor FALSE"},
        {"h.example\tFALSE\tbook\tFALSE\t0\tn\tv", "path \"book\" does not start with /"},
        {"h.example\tFALSE\t/\t1\t0\tn\tv", "secure flag \"1\" is neither TRUE nor FALSE"},
        {"h.example\tFALSE\t/\tFALSE\t-5\tn\tv", "expiry \"-5\" is not a number of seconds"},
        {"h.example\tFALSE\t/\tFALSE\t1.5e9\tn\tv", "expiry \"1.5e9\" is not a number of seconds"},
        {"h.example\tFALSE\t/\tFALSE\t\tn\tv", "expiry \"\" is not a number of seconds"},
        {"h.example\tFALSE\t/\tFALSE\t0\t\tv", "empty cookie name"},
        {"h.example\tFALSE\t/\tFALSE\t0\ta=b\tv", "cookie name \"a=b\" holds a character a Cookie header cannot carry"},
        {"h.example\tFALSE\t/\tFALSE\t0\tn\tv;w", "value of cookie \"n\" holds a character a Cookie header cannot carry"},
        {".com\tTRUE\t/\tFALSE\t0\tn\tv",
         "domain \".com\" is a public suffix: the cookie would go to every site under it"},
    };
    for (const auto& c : cases) {
        CookieJar jar;
        // The comment line in front makes the tested line number 2, so a count that skipped
        // comments would report 1 and fail below.
        scrapers::CookieFileResult r = loadCookieFile(std::string("# first\n") + c.line + "\n", jar, t0);
        if (*c.reason == '\0') {
            EXPECT_EQ(r.added, 1) << c.line;
            EXPECT_TRUE(r.errors.empty()) << c.line;
        } else {
            EXPECT_EQ(r.added, 0) << c.line;
            ASSERT_EQ(r.errors.size(), 1u) << c.line;
            EXPECT_EQ(r.errors[0].line, 2) << c.line;
            EXPECT_EQ(r.errors[0].reason, c.reason) << c.line;
        }
    }
}

// A wrong file given as the cookies file: ten lines told, the rest counted, no field quoted at length.
TEST(CookieFile, WrongFileDoesNotFlood) {
    // The slash makes this field of five mebibytes an invalid domain, and the whole of it would be
    // repeated in the reason if it were not shortened.
    std::string text = "bad/" + std::string(5 << 20, 'x');
    text += "\tFALSE\t/\tFALSE\t0\tn\tv\n";
    for (int i = 0; i < 100000; ++i) text += "not a cookie line\n";
    CookieJar jar;
    scrapers::CookieFileResult r = loadCookieFile(text, jar, t0);
    EXPECT_EQ(r.added, 0);
    ASSERT_EQ(r.errors.size(), 10u);
    // The line with the huge domain and the 100000 lines without tabs are wrong: ten are kept in
    // errors and the other 99991 only counted.
    EXPECT_EQ(r.moreErrors, 100001 - 10);
    EXPECT_EQ(r.errors[0].line, 1);
    EXPECT_LT(r.errors[0].reason.size(), 300u);
    EXPECT_TRUE(r.errors[0].reason.starts_with("domain \"bad/xxx")) << r.errors[0].reason.substr(0, 40);
}

TEST(CookieFile, StoreRules) {
    const struct {
        const char* name;
        std::string file;
        std::vector<std::pair<const char*, const char*>> checks;  // url, header
    } cases[] = {
        {"an IP address is a host cookie even with TRUE",
         "127.0.0.1\tTRUE\t/\tFALSE\t0\ta\t1\n",
         {{"http://127.0.0.1:8000/", "a=1"}, {"http://1.127.0.0.1/", ""}}},
        {"IPv6 in brackets",
         "[::1]\tFALSE\t/\tFALSE\t0\ta\t1\n",
         {{"http://[::1]:8000/x", "a=1"}}},
        {"a later line replaces the same name, domain and path, keeping its place",
         "h.example\tFALSE\t/\tFALSE\t0\ta\t1\nh.example\tFALSE\t/\tFALSE\t0\tb\t2\nh.example\tFALSE\t/\tFALSE\t0\ta\t3\n",
         {{"http://h.example/", "a=3; b=2"}}},
        {"a leading dot with FALSE stays a host cookie",
         ".h.example\tFALSE\t/\tFALSE\t0\ta\t1\n",
         {{"http://h.example/", "a=1"}, {"http://w.h.example/", ""}}},
        {"a host cookie for a public suffix itself is kept",
         "github.io\tFALSE\t/\tFALSE\t0\ta\t1\n",
         {{"https://github.io/", "a=1"}, {"https://x.github.io/", ""}}},
        {"an expiry beyond any clock",
         "h.example\tFALSE\t/\tFALSE\t99999999999999999999\ta\t1\n",
         {{"http://h.example/", "a=1"}}},
        {"no final newline, LF only",
         "h.example\tFALSE\t/\tFALSE\t0\ta\t1\nh.example\tFALSE\t/\tFALSE\t0\tb\t2",
         {{"http://h.example/", "a=1; b=2"}}},
    };
    // Each case gets its own jar, since cookies left from an earlier file could join the headers.
    // Every file here must load without an error, even the one with a twenty-digit expiry, whose
    // cookie is still sent at t0.
    for (const auto& c : cases) {
        CookieJar jar;
        scrapers::CookieFileResult r = loadCookieFile(c.file, jar, t0);
        EXPECT_TRUE(r.errors.empty()) << c.name << ": line " << (r.errors.empty() ? 0 : r.errors[0].line);
        for (const auto& [url, want] : c.checks) EXPECT_EQ(header(jar, url), want) << c.name << ": " << url;
    }
}

}  // namespace

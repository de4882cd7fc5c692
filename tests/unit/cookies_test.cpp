/*
 * Runs a CookieJar through a table of Set-Cookie lines and compares the Cookie header it then
 * returns. A case first plays its sets in order, each from a URL and at an offset from t0, then
 * runs its checks on the same jar. Attribute parsing, domain and path matching, replacement,
 * ordering and expiry are thus seen through the header, not through the jar's fields. The clock is
 * passed in, so nothing has to wait.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "scrapers/net/cookies.h"
#include "scrapers/page/url.h"

namespace {

using namespace std::chrono;
using scrapers::CookieJar;
using scrapers::parseURL;
using scrapers::URL;

// Noon UTC on a fixed date. The Expires strings of the table are absolute and tied to it: 12:00:30
// GMT on 1 March 2024 is t0 + 30, so that cookie is sent at 29 and gone at 30.
const system_clock::time_point t0 = sys_days{year{2024} / 3 / 1} + hours{12};

// Returns an empty URL after recording a failure, so a typing error in the table shows up as such
// and the loop goes on.
URL mustParse(const std::string& text) {
    std::optional<URL> u = parseURL(text);
    if (!u) ADD_FAILURE() << "does not parse: " << text;
    return u.value_or(URL{});
}

// One response: the lines are its Set-Cookie values, handed over together and in order. Later
// steps may replace or delete what earlier ones stored, so the order of the steps matters.
struct SetStep {
    std::string url;
    std::vector<std::string> lines;
    int at = 0;  // seconds after t0
};

// One request, made after all steps of the case have run. want is the whole header, so a cookie
// too many or a wrong order fails as well as an absent one.
struct Check {
    std::string url;
    std::string want;
    int at = 0;
};

struct Case {
    const char* name;
    std::vector<SetStep> sets;
    std::vector<Check> checks;
};

// Ordering example: a, b and c stored with the paths /, /dir/sub and /dir come back as b, c, a,
// the longest path first. With equal paths creation order decides, and a replaced cookie keeps its
// place: a=1, b=2, then a=3 gives a=3; b=2.
TEST(CookieJar, Cases) {
    // Default path example: a cookie set from /dir/page.html gets /dir, which matches /dir and
    // /dir/sub/x but not /dirx. An explicit Path=/x/ keeps its slash and so does not match /x.
    const Case cases[] = {
        {"host cookie only to its host",
         {{"http://example.com/", {"a=1"}}},
         {{"http://example.com/x", "a=1"}, {"http://www.example.com/", ""}, {"http://EXAMPLE.com/", "a=1"}}},
        {"domain cookie to the domain and below",
         {{"http://www.example.com/", {"a=1; Domain=example.com"}}},
         {{"http://example.com/", "a=1"}, {"http://x.y.example.com/", "a=1"}, {"http://notexample.com/", ""}}},
        {"leading dot and capitals in Domain",
         {{"http://www.example.com/", {"a=1; Domain=.Example.COM"}}},
         {{"http://sub.example.com/", "a=1"}}},
        {"empty Domain attribute ignored",
         {{"http://www.example.com/", {"a=1; Domain="}}},
         {{"http://www.example.com/", "a=1"}, {"http://x.www.example.com/", ""}}},
        {"Domain not containing the host",
         {{"http://www.example.com/", {"a=1; Domain=other.com", "b=2; Domain=ww.example.com"}}},
         {{"http://other.com/", ""}, {"http://www.example.com/", ""}, {"http://ww.example.com/", ""}}},
        {"malformed Domain values",
         {{"http://www.example.com/",
           {"a=1; Domain=..example.com", "b=2; Domain=example.com.", "c=3; Domain=.", "d=4; Domain=\u00E9.com"}}},
         {{"http://www.example.com/", ""}, {"http://example.com/", ""}}},
        {"IP host needs the exact address",
         {{"http://127.0.0.1:8080/", {"a=1; Domain=.127.0.0.1", "b=2; Domain=127.0.0.1", "c=3; Domain=0.0.1"}}},
         {{"http://127.0.0.1:9090/", "b=2"}}},
        {"public suffix refused as Domain",
         {{"http://a.example.com/", {"a=1; Domain=com", "b=2; Domain=example.com"}},
          {"http://user.github.io/", {"c=3; Domain=github.io"}}},
         {{"http://b.example.com/", "b=2"}, {"http://user.github.io/", ""}, {"http://github.io/", ""}}},
        {"public suffix equal to the host becomes a host cookie",
         {{"http://github.io/", {"a=1; Domain=github.io"}}},
         {{"http://github.io/", "a=1"}, {"http://user.github.io/", ""}}},
        {"default path from the request path",
         {{"http://h.com/dir/page.html", {"a=1"}}, {"http://h.com/top", {"b=2"}}},
         {{"http://h.com/dir", "a=1; b=2"}, {"http://h.com/dir/sub/x", "a=1; b=2"}, {"http://h.com/dirx", "b=2"},
          {"http://h.com/", "b=2"}}},
        {"Path attribute, and a bad one falls back to the default",
         {{"http://h.com/a/b", {"a=1; Path=/x/", "b=2; Path=relative"}}},
         {{"http://h.com/x/y", "a=1"}, {"http://h.com/x", ""}, {"http://h.com/a/c", "b=2"}}},
        {"longer path first",
         {{"http://h.com/", {"a=1; Path=/", "b=2; Path=/dir/sub", "c=3; Path=/dir"}}},
         {{"http://h.com/dir/sub/x", "b=2; c=3; a=1"}}},
        {"equal paths in creation order",
         {{"http://h.com/", {"z=1", "a=2"}}, {"http://www.h.com/", {"m=3; Domain=h.com; Path=/"}}},
         {{"http://www.h.com/", "m=3"}, {"http://h.com/", "z=1; a=2; m=3"}}},
        {"replacement keeps the creation position",
         {{"http://h.com/", {"a=1", "b=2"}}, {"http://h.com/", {"a=3"}, 10}},
         {{"http://h.com/", "a=3; b=2", 20}}},
        {"same name on another path is another cookie",
         {{"http://h.com/", {"a=1", "a=2; Path=/p"}}},
         {{"http://h.com/p", "a=2; a=1"}}},
        {"Secure only over https",
         {{"https://h.com/", {"s=1; Secure", "p=2; HttpOnly"}}},
         {{"http://h.com/", "p=2"}, {"https://h.com/", "s=1; p=2"}}},
        {"Max-Age expiry",
         {{"http://h.com/", {"a=1; Max-Age=60", "b=2"}}},
         {{"http://h.com/", "a=1; b=2", 59}, {"http://h.com/", "b=2", 60}}},
        {"Max-Age zero or negative deletes",
         {{"http://h.com/", {"a=1", "b=2", "c=3"}}, {"http://h.com/", {"a=x; Max-Age=0", "b=x; Max-Age=-1"}, 5}},
         {{"http://h.com/", "c=3", 5}}},
        {"Expires in the past and in the future",
         {{"http://h.com/",
           {"a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "b=2; Expires=Fri, 01 Mar 2024 12:00:30 GMT",
            "c=3; Expires=Sun Nov  6 08:49:37 2094", "d=4; expires=Sunday, 06-Nov-94 08:49:37 GMT"}}},
         {{"http://h.com/", "b=2; c=3", 29}, {"http://h.com/", "c=3", 30}}},
        {"Max-Age wins over Expires",
         {{"http://h.com/", {"a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=60"}}},
         {{"http://h.com/", "a=1", 30}}},
        {"unparseable Expires ignored",
         {{"http://h.com/", {"a=1; Expires=tomorrow", "b=2; Max-Age=soon"}}},
         {{"http://h.com/", "a=1; b=2", 1000000}}},
        {"invalid names dropped",
         {{"http://h.com/", {"a b=1", "=2", "novalue", "a(b)=3", "ok=\"quoted value\"", " sp = 4 "}}},
         {{"http://h.com/", "ok=\"quoted value\"; sp=4"}}},
        {"only http and https",
         {{"ftp://h.com/", {"f=1"}}, {"http://h.com/", {"a=1"}}},
         {{"ftp://h.com/", ""}, {"https://h.com/", "a=1"}}},
    };
    for (const Case& c : cases) {
        // The jar is new for each case, because many cases reuse the host h.com and the name a.
        CookieJar jar;
        for (const SetStep& s : c.sets) jar.setCookies(mustParse(s.url), s.lines, t0 + seconds{s.at});
        for (const Check& k : c.checks) {
            EXPECT_EQ(jar.cookieHeader(mustParse(k.url), t0 + seconds{k.at}), k.want)
                << c.name << ": " << k.url << " at +" << k.at << "s";
        }
    }
}

}  // namespace

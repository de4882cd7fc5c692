#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <string>

#include "scrapers/page/url.h"

namespace {

using namespace scrapers;

// The components that are present, for comparing parses as text. The raw
// path is shown only where it differs from the decoded one.
std::string components(const URL& u) {
    std::string out;
    auto add = [&out](bool present, std::string_view label, std::string_view value) {
        if (!present) return;
        if (!out.empty()) out += ' ';
        out += label;
        out += value;
    };
    add(!u.scheme.empty(), "scheme=", u.scheme);
    add(u.hasUser, "user=", u.user);
    add(u.hasPassword, "password=", u.password);
    add(u.hasAuthority, "//", "");
    add(!u.host.empty(), "host=", u.host);
    add(!u.port.empty(), "port=", u.port);
    add(!u.path.empty(), "path=", u.path);
    add(u.rawPath != u.path, "raw=", u.rawPath);
    add(u.hasQuery, "?", u.rawQuery);
    add(u.hasFragment, "#", u.fragment);
    return out;
}

URL mustParse(std::string_view text) {
    std::optional<URL> u = parseURL(text);
    if (!u) ADD_FAILURE() << "does not parse: " << text;
    return u.value_or(URL{});
}

TEST(UrlParse, Cases) {
    struct Case {
        const char* text;
        const char* want;  // components(); nullptr: must fail
    };
    const Case cases[] = {
        {"HTTP://User:P%40ss@Example.COM:8080/a%20b/c?x=1&y#frag%20x",
         "scheme=http user=User password=P@ss // host=Example.COM port=8080 path=/a b/c raw=/a%20b/c ?x=1&y "
         "#frag x"},
        {"https://h", "scheme=https // host=h"},
        {"http://h:/", "scheme=http // host=h path=/"},
        {"http://h?", "scheme=http // host=h ?"},
        {"http://h/?q=%zz", "scheme=http // host=h path=/ ?q=%zz"},
        {"http://u@h/", "scheme=http user=u // host=h path=/"},
        {"http://u:@h/", "scheme=http user=u password= // host=h path=/"},
        {"http://[::1]:80/", "scheme=http // host=[::1] port=80 path=/"},
        {"http://[fe80::1%25en0]/", "scheme=http // host=[fe80::1%25en0] path=/"},
        {"http://127.0.0.1:8080/x", "scheme=http // host=127.0.0.1 port=8080 path=/x"},
        {"http://\u4F8B\u5B50.cn/", "scheme=http // host=\u4F8B\u5B50.cn path=/"},
        {"http://h/a b/\u4E2D", "scheme=http // host=h path=/a b/\u4E2D"},
        {"http://h/a%2Fb", "scheme=http // host=h path=/a/b raw=/a%2Fb"},
        {"a:b", "scheme=a path=b"},
        {"a:b/c:d/../x?y", "scheme=a path=b/c:d/../x ?y"},
        {"mailto:x@y", "scheme=mailto path=x@y"},
        {"//h/p", "// host=h path=/p"},
        {"/only/path", "path=/only/path"},
        {"rel/a:b", "path=rel/a:b"},
        {"./a:b", "path=./a:b"},
        {"example.com/book", "path=example.com/book"},
        {"", ""},
        {"#", "#"},

        {"http://h/a\x01" "b", nullptr},
        {"http://h/\t", nullptr},
        {"http://h/a\x7f", nullptr},
        {"http://h/?q=\n", nullptr},
        {"http://h/%zz", nullptr},
        {"http://h/%4", nullptr},
        {"http://h/a%", nullptr},
        {"http://u%zz@h/", nullptr},
        {"http://h%zz/", nullptr},
        {"http://h/#%zz", nullptr},
        {"http://[::1/", nullptr},
        {"http://[1::2::3]/", nullptr},
        {"http://[::g]/", nullptr},
        {"http://[::1]x/", nullptr},
        {"http://[fe80::1%en0]/", nullptr},
        {"http://a b/", nullptr},
        {"http://h<x>/", nullptr},
        {"http://a:b:80/", nullptr},
        {"http://u@v@h/", nullptr},
        {"http://h:8a/", nullptr},
        {"http://h:-1/", nullptr},
        {":b", nullptr},
        {"1a:b", nullptr},
    };
    for (const Case& c : cases) {
        std::optional<URL> got = parseURL(c.text);
        if (!c.want) {
            EXPECT_FALSE(got) << c.text << " parses as " << components(*got);
            continue;
        }
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(components(*got), c.want) << c.text;
    }
}

TEST(UrlRequestTarget, Cases) {
    struct Case {
        const char* url;
        const char* target;
    };
    const Case cases[] = {
        {"http://h", "/"},
        {"http://h/../a", "/../a"},
        {"http://h/a%3Fb", "/a%3Fb"},
        {"http://h/a%2fb", "/a%2fb"},
        {"http://h/p?", "/p?"},
        {"http://h?q", "/?q"},
        {"http://h/p?q=1&r=%zz#frag", "/p?q=1&r=%zz"},
        {"http://h/a b", "/a%20b"},
        {"http://h/\u4E2D", "/%E4%B8%AD"},
        {"http://h/%E4%B8%AD", "/%E4%B8%AD"},
        {"http://h/a;b=c,d!e", "/a;b=c,d!e"},
    };
    for (const Case& c : cases) EXPECT_EQ(requestTarget(mustParse(c.url)), c.target) << c.url;
}

TEST(UrlString, WrittenBackAndRedacted) {
    struct Case {
        const char* url;
        const char* written;
        const char* redacted;
    };
    const Case cases[] = {
        {"http://h", "http://h", "http://h"},
        {"HTTPS://H:8443/a?b#c", "https://H:8443/a?b#c", "https://H:8443/a?b#c"},
        {"http://u:secret@h/p", "http://u:secret@h/p", "http://u:***@h/p"},
        {"http://u:@h/", "http://u:@h/", "http://u:***@h/"},
        {"http://u@h/", "http://u@h/", "http://u@h/"},
        {"http://u%40x:p%3Aq@h/", "http://u%40x:p:q@h/", "http://u%40x:***@h/"},
        {"http://h/a b#x y", "http://h/a%20b#x%20y", "http://h/a%20b#x%20y"},
        {"http://[::1]:80/", "http://[::1]:80/", "http://[::1]:80/"},
        {"/p?q", "/p?q", "/p?q"},
        {"a:b", "a:b", "a:b"},
    };
    for (const Case& c : cases) {
        URL u = mustParse(c.url);
        EXPECT_EQ(urlString(u), c.written) << c.url;
        EXPECT_EQ(redactedURL(u), c.redacted) << c.url;
    }
}

TEST(UrlHostName, Cases) {
    EXPECT_EQ(hostName(mustParse("http://WWW.Example.COM:80/")), "www.example.com");
    EXPECT_EQ(hostName(mustParse("http://[::1]:80/")), "::1");
    EXPECT_EQ(hostName(mustParse("/p")), "");
}

// The normal and abnormal examples of RFC 3986 section 5.4.
TEST(UrlResolveReference, Cases) {
    struct Case {
        const char* ref;
        const char* want;  // nullptr: must fail
    };
    const Case cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {";x", "http://a/b/c/;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g..", "http://a/b/c/g.."},
        {"./g/.", "http://a/b/c/g/"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"https://other:8443/x/../y?z", "https://other:8443/y?z"},
        {"/a%20b/c d", "http://a/a%20b/c%20d"},
        {"/%zz", nullptr},
        {"http://[::1/", nullptr},
    };
    const URL base = mustParse("http://a/b/c/d;p?q");
    for (const Case& c : cases) {
        std::optional<URL> got = resolveReference(base, c.ref);
        if (!c.want) {
            EXPECT_FALSE(got) << c.ref;
            continue;
        }
        ASSERT_TRUE(got) << c.ref;
        EXPECT_EQ(urlString(*got), c.want) << c.ref;
    }
    std::optional<URL> fromRoot = resolveReference(mustParse("http://h"), "x");
    ASSERT_TRUE(fromRoot);
    EXPECT_EQ(urlString(*fromRoot), "http://h/x");
}

TEST(UrlCleanPath, Cases) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"", ""},        {"/", "/"},           {".", ""},           {"/.", "/"},
        {"a/", "a"},     {"//a//b//", "/a/b"}, {"a/./b/.", "a/b"},  {"/a/b/../c", "/a/c"},
        {"/../a", "/a"}, {"../a", "../a"},     {"a/../..", ".."},   {"../../a/b/../..", "../.."},
        {"/a/..", "/"},  {"a/..", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << '"' << c.in << '"';
}

TEST(UrlChapterURL, JoinTable) {
    struct Case {
        const char* subpath;
        const char* siteRoot;   // path under base "http://h"
        const char* catalogue;  // path under base "http://h/book/12/"
    };
    const Case cases[] = {
        {"/12/345.html", "/12/345.html", "/book/12/12/345.html"},
        {"345.html", "/345.html", "/book/12/345.html"},
        {"./345.html", "/345.html", "/book/12/345.html"},
        {"../345.html", "/../345.html", "/book/345.html"},
        {"345.html?a=b", "/345.html%3Fa=b", "/book/12/345.html%3Fa=b"},
        {"a b.html", "/a%20b.html", "/book/12/a%20b.html"},
        {"a%20b.html", "/a%2520b.html", "/book/12/a%2520b.html"},
        {"\u7B2C1\u7AE0.html", "/%E7%AC%AC1%E7%AB%A0.html", "/book/12/%E7%AC%AC1%E7%AB%A0.html"},
        {"", "", "/book/12"},
        {"x.html#p2", "/x.html%23p2", "/book/12/x.html%23p2"},
        {"scheme://x/y.html", "/scheme:/x/y.html", "/book/12/scheme:/x/y.html"},
    };
    const URL root = mustParse("http://h");
    const URL catalogue = mustParse("http://h/book/12/");
    for (const Case& c : cases) {
        EXPECT_EQ(urlString(chapterURL(root, c.subpath)), std::string("http://h") + c.siteRoot) << "site root, " << c.subpath;
        EXPECT_EQ(urlString(chapterURL(catalogue, c.subpath)), std::string("http://h") + c.catalogue)
            << "catalogue, " << c.subpath;
    }
}

TEST(UrlChapterURL, KeepsTheRestOfTheBase) {
    struct Case {
        const char* base;
        const char* subpath;
        const char* want;
    };
    const Case cases[] = {
        {"http://u:p@h:8080/book/12/?sort=1#top", "345.html", "http://u:p@h:8080/book/12/345.html?sort=1#top"},
        {"https://h/book/?", "1.html", "https://h/book/1.html?"},
        {"http://h/b%20c/", "1.html", "http://h/b%20c/1.html"},
        {"http://h/a%2Fb/", "1.html", "http://h/a/b/1.html"},
    };
    for (const Case& c : cases) {
        const URL got = chapterURL(mustParse(c.base), c.subpath);
        EXPECT_EQ(urlString(got), c.want) << c.base;
        // The URL is sent as built, never written out and read back: both must agree.
        const URL reread = mustParse(urlString(got));
        EXPECT_EQ(requestTarget(got), requestTarget(reread)) << c.base;
        EXPECT_EQ(got.path, reread.path) << c.base;
    }
}

// Spellings of one page that sites write in links: one key.
TEST(UrlSamePageKey, Spellings) {
    const std::pair<const char*, const char*> same[] = {
        {"http://h.example/book/1/", "http://h.example/book/1"},
        {"http://H.Example/book/1.html", "http://h.example/book/1.html"},
        {"http://h.example:80/a", "http://h.example/a"},
        {"https://h.example:443/a", "https://h.example/a"},
        {"http://h.example//book//1.html", "http://h.example/book/1.html"},
        {"http://h.example/%e7%ac%ac1.html", "http://h.example/%E7%AC%AC1.html"},
        {"http://h.example/%7Ea%41", "http://h.example/~aA"},
        {"http://h.example/a#frag", "http://h.example/a"},
        {"http://reader:pw@h.example/a", "http://h.example/a"},
        {"http://h.example/a?", "http://h.example/a"},
        {"http://h.example/read.php?cid=%2f", "http://h.example/read.php?cid=%2F"},
        {"http://h.example/", "http://h.example"},
    };
    for (const auto& [a, b] : same) EXPECT_EQ(samePageKey(mustParse(a)), samePageKey(mustParse(b))) << a << " " << b;
    const std::pair<const char*, const char*> different[] = {
        {"http://h.example/a", "https://h.example/a"},
        {"http://h.example:8080/a", "http://h.example/a"},
        {"http://h.example/a?x=1", "http://h.example/a?x=2"},
        {"http://h.example/a%2Fb", "http://h.example/a/b"},
        {"http://h.example/A", "http://h.example/a"},
    };
    for (const auto& [a, b] : different) EXPECT_NE(samePageKey(mustParse(a)), samePageKey(mustParse(b))) << a << " " << b;
    EXPECT_EQ(samePageKey(mustParse("http://reader:pw@h.example/a#x")), "http://h.example/a");
    EXPECT_EQ(publicURL(mustParse("http://reader:pw@h.example/a")), "http://h.example/a");
}

}  // namespace

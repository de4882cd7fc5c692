/*
 * Checks selectors against small pages, comparing the elements found as a line of names and ids.
 * compileSelector turns text into a Selector, valid tells whether that worked, selectAll gives the
 * matches in document order and selectFirst the first of them or null. A text that does not
 * compile still gives a Selector, one that finds nothing. The results are bare Node pointers, so
 * each test keeps its parsed document alive while it reads them. Later tests try long sibling
 * lists, long and deeply nested selectors, and random text.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "scrapers/page/html.h"
#include "scrapers/page/selector.h"

namespace {

// A catalogue whose list opens with a "latest chapters" block.
const char* const kCatalogue = R"(<html><head><title>书</title></head><body>
<div id="info"><h1>书名</h1><p id="author">作者</p></div>
<div id="list"><dl>
<dt id="dt1">最新章节</dt>
<dd id="n1"><a id="l3" href="3.html">第三章</a></dd><dd id="n2"><a id="l2" href="2.html">第二章</a></dd>
<dt id="dt2">正文</dt>
<dd id="c1"><a id="a1" href="1.html">第一章</a></dd>
<dd id="c2"><a id="a2" href="2.html">第二章</a></dd>
<dd id="c3"><a id="a3" href="3.html">第三章</a></dd>
</dl></div></body></html>)";

// The word content is a class in one place and an id in another, so .content and #content must
// find different elements. The second h1 lies outside .bookname, so .bookname h1 has to leave it
// out.
const char* const kChapter = R"(<body><div class="bookname"><h1 id="t">第一章</h1></div>
<div class="content x"><h1 id="not-title">广告</h1></div><div id="content">正文</div></body>)";

// Children of #d by position: 1 p1, 2 s1, 3 p2, 4 p3, 5 s2, 6 e1.
const char* const kMixed = R"(<body><div id="d"><p id="p1"></p><span id="s1">x</span>text<p id="p2"></p><p id="p3"><!--c--></p><span id="s2"></span><em id="e1"></em></div>
<p id="solo"><b id="b1">y</b></p></body>)";

// Holds what is easy to get wrong: an attribute name in capitals, a title that is empty beside
// links that have none, ids that a selector can write only with escapes, class names separated by
// a tab reference and a line feed, and SVG names with capitals inside.
const char* const kLinks = R"(<body>
<a id="e1" href="https://x.com/a.html" lang="en-US" rel="nofollow noopener" title="Hello World">1</a>
<a id="e2" HREF="/b.htm" lang="en" rel="nofollow">2</a>
<a id="e3" lang="fr" data-n="12">3</a>
<a id="e4" title="">4</a>
<svg id="g" viewBox="0 0 1 1"><clipPath id="cp"/><foreignObject id="fo"><p id="in-fo">z</p></foreignObject></svg>
<p id="123">n</p><p id="a:b">c</p><p class="x&#9;y
z" id="ws">w</p></body>)";

// Element name, with "#id" when it has one.
std::string describe(const std::vector<const scrapers::Node*>& found) {
    std::string out;
    for (const scrapers::Node* e : found) {
        if (!out.empty()) out += ',';
        out += scrapers::elementName(e);
        // An empty id and a missing one look alike here: both leave the bare element name.
        const std::string id = scrapers::attr(e, "id");
        if (!id.empty()) out += "#" + id;
    }
    return out;
}

// In An+B a position matches if some n from 0 upwards gives it. Among the six children of #d, -n+3
// gives 3, 2 and 1, and 3n-1 gives 2 and 5, hence s1 and s2. In #list dt + dd ~
// dd:not(:nth-child(-n+3)) a, the :not() removes positions 1 to 3, which are dt1, n1 and n2; the
// dd elements left start at c1, position 5.
TEST(SelectorTest, Matches) {
    struct Case {
        const char* selector;
        const char* page;
        const char* want;
    };
    // An escape such as \31 is a hexadecimal code that one following space ends, so "#\31 23" is
    // the id 123 and holds no descendant combinator. An operator with an empty value behaves in
    // two ways: [title=''] finds the empty title, whereas [title^=''] and [rel~=''] find nothing.
    // :empty accepts p3, since a comment does not count as content.
    const Case cases[] = {
        // The defaults of the configuration.
        {"#info>h1", kCatalogue, "h1"},
        {"#list dd>a", kCatalogue, "a#l3,a#l2,a#a1,a#a2,a#a3"},
        {".bookname h1", kChapter, "h1#t"},
        {"#content", kChapter, "div#content"},
        // Skipping the "latest chapters" block.
        {"dl > dt:nth-of-type(2) ~ dd > a", kCatalogue, "a#a1,a#a2,a#a3"},
        {"#list dt + dd ~ dd:not(:nth-child(-n+3)) a", kCatalogue, "a#a1,a#a2,a#a3"},
        // Type, universal, id, class.
        {"H1", kCatalogue, "h1"},
        {"DIV#info > *", kCatalogue, "h1,p#author"},
        {"#INFO", kCatalogue, ""},
        {".content", kChapter, "div"},
        {".content.x h1", kChapter, "h1#not-title"},
        {".x.content.y", kChapter, ""},
        {".y", kLinks, "p#ws"},
        {"#\\31 23, #a\\:b", kLinks, "p#123,p#a:b"},
        {"#\\000031 23", kLinks, "p#123"},
        // Groups come out in document order, each element once.
        {"p, h1", kCatalogue, "h1,p#author"},
        {"#a1, dd > a#a1, #list a:first-child#a1", kCatalogue, "a#a1"},
        // Combinators, spaced or not.
        {"dl>dt+dd>a", kCatalogue, "a#l3,a#a1"},
        {"dt ~ dt", kCatalogue, "dt#dt2"},
        {"dt+dd", kCatalogue, "dd#n1,dd#c1"},
        {"#dt2~dd", kCatalogue, "dd#c1,dd#c2,dd#c3"},
        {"#dt1 ~ dd + dd + dt", kCatalogue, "dt#dt2"},
        {"body > dl", kCatalogue, ""},
        {"html dl dd a", kCatalogue, "a#l3,a#l2,a#a1,a#a2,a#a3"},
        {"#info  \t\n h1", kCatalogue, "h1"},
        // Attributes.
        {"[href]", kLinks, "a#e1,a#e2"},
        {"[HREF]", kLinks, "a#e1,a#e2"},
        {"[title]", kLinks, "a#e1,a#e4"},
        {"[lang=en]", kLinks, "a#e2"},
        {"[lang|=en]", kLinks, "a#e1,a#e2"},
        {"[rel~=noopener]", kLinks, "a#e1"},
        {"[rel~='']", kLinks, ""},
        {"[title~='Hello World']", kLinks, ""},
        {"[href^=https]", kLinks, "a#e1"},
        {"[href$='.htm']", kLinks, "a#e2"},
        {"[href*=\"x.com\"]", kLinks, "a#e1"},
        {"[title='hello world' i]", kLinks, "a#e1"},
        {"[title='hello world']", kLinks, ""},
        {"[title='Hello World' s]", kLinks, "a#e1"},
        {"[data-n=12]", kLinks, "a#e3"},
        {"[title='']", kLinks, "a#e4"},
        {"[title^='']", kLinks, ""},
        {"a[ lang = fr ]", kLinks, "a#e3"},
        {"[lang=\"e\\6E \"]", kLinks, "a#e2"},
        // SVG names and attributes keep their case.
        {"foreignObject > p", kLinks, "p#in-fo"},
        {"svg > clipPath", kLinks, "clipPath#cp"},
        {"svg > clippath", kLinks, ""},
        {"[viewBox]", kLinks, "svg#g"},
        // Structural pseudo-classes count element siblings only.
        {"#d > :first-child", kMixed, "p#p1"},
        {"#d > :last-child", kMixed, "em#e1"},
        {":only-child", kMixed, "html,b#b1"},
        {"#d > :nth-child(2n+1)", kMixed, "p#p1,p#p2,span#s2"},
        {"#d > :nth-child(odd)", kMixed, "p#p1,p#p2,span#s2"},
        {"#d > :nth-child( 2n + 1 )", kMixed, "p#p1,p#p2,span#s2"},
        {"#d > :nth-child(-2n+5)", kMixed, "p#p1,p#p2,span#s2"},
        {"#d > :nth-child(EVEN)", kMixed, "span#s1,p#p3,em#e1"},
        {"#d > :nth-child(-n+3)", kMixed, "p#p1,span#s1,p#p2"},
        {"#d > :nth-child(+5)", kMixed, "span#s2"},
        {"#d > :nth-child(0n+2)", kMixed, "span#s1"},
        {"#d > :nth-child(n)", kMixed, "p#p1,span#s1,p#p2,p#p3,span#s2,em#e1"},
        {"#d > :nth-child(3n-1)", kMixed, "span#s1,span#s2"},
        {"#d > :nth-child(7)", kMixed, ""},
        {"#d > :nth-last-child(2)", kMixed, "span#s2"},
        {"#d > p:nth-of-type(2)", kMixed, "p#p2"},
        {"#d > :nth-last-of-type(1)", kMixed, "p#p3,span#s2,em#e1"},
        {"#d > :first-of-type", kMixed, "p#p1,span#s1,em#e1"},
        {"#d > :last-of-type", kMixed, "p#p3,span#s2,em#e1"},
        {"#d > :only-of-type", kMixed, "em#e1"},
        {"#d > :empty", kMixed, "p#p1,p#p2,p#p3,span#s2,em#e1"},
        {"#d > :nth-last-child(2n+1)", kMixed, "span#s1,p#p3,em#e1"},
        {"#d > :nth-last-of-type(2)", kMixed, "span#s1,p#p2"},
        {"#d > :nth-of-type(2n)", kMixed, "p#p2,span#s2"},
        {"#d > :nth-child(n+2):nth-last-child(n+2)", kMixed, "span#s1,p#p2,p#p3,span#s2"},
        {"#solo > :only-of-type", kMixed, "b#b1"},
        // Sibling combinators after, before and inside other steps.
        {"#d > p + span ~ em", kMixed, "em#e1"},
        {"#d > p ~ p ~ span", kMixed, "span#s2"},
        {"#d > p:nth-of-type(2) ~ :not(p)", kMixed, "span#s2,em#e1"},
        {"#d > span ~ :only-of-type", kMixed, "em#e1"},
        {"#d ~ p b", kMixed, "b#b1"},
        {"#d > :not(p ~ *)", kMixed, "p#p1"},
        {"#list dl > dt:nth-of-type(2) ~ dd > a", kCatalogue, "a#a1,a#a2,a#a3"},
        {"dd:nth-last-of-type(-n+2) > a", kCatalogue, "a#a2,a#a3"},
        {"#dt1 + dd ~ dt + dd", kCatalogue, "dd#c1"},
        {"dt ~ dd ~ dd:nth-child(n+1000000000)", kCatalogue, ""},
        {":root", kMixed, "html"},
        {":root > body > p:last-child", kMixed, "p#solo"},
        // :not() and :is().
        {"#d > :not(p)", kMixed, "span#s1,span#s2,em#e1"},
        {"#d > :not(p, span)", kMixed, "em#e1"},
        {"#d > p:not(:first-child):not(:last-of-type)", kMixed, "p#p2"},
        {"#d > :not(:nth-child(2n))", kMixed, "p#p1,p#p2,span#s2"},
        {"body :not(:not(span))", kMixed, "span#s1,span#s2"},
        {"#d > :not(#d > p)", kMixed, "span#s1,span#s2,em#e1"},
        {"#d > :is(em, span)", kMixed, "span#s1,span#s2,em#e1"},
        {"#d > :where(#p2, #s2)", kMixed, "p#p2,span#s2"},
    };
    for (const Case& c : cases) {
        auto d = scrapers::parseHTML(c.page);
        // Ends the whole test, as *d below needs a document.
        ASSERT_NE(d, nullptr) << c.selector;
        const scrapers::Selector s = scrapers::compileSelector(c.selector);
        // Needed for the rows that want no match: a selector that failed to compile would find
        // nothing either and pass unnoticed.
        EXPECT_TRUE(scrapers::valid(s)) << c.selector;
        const auto all = scrapers::selectAll(*d, s);
        EXPECT_EQ(describe(all), c.want) << c.selector;
        const scrapers::Node* first = scrapers::selectFirst(*d, s);
        // Both ways of searching must agree, including null for an empty result.
        EXPECT_EQ(first, all.empty() ? nullptr : all.front()) << c.selector;
    }
}

// Sibling positions and "~" on a list of 40,000 links, each behind a
// "latest chapters" block of 12.
TEST(SelectorTest, LongSiblingLists) {
    // Hides the page of the same name within this test. With so many siblings, counting a position
    // anew for each element would take about 40,000 × 40,000 / 2, or 800 million steps. No time is
    // measured, so such a change would show only as a very slow test.
    constexpr int kLinks = 40'000;
    std::string page = "<div id=list><dl><dt>latest</dt>";
    for (int i = 0; i < 12; ++i) page += "<dd><a>new</a></dd>\n";
    page += "<dt>all</dt>";
    for (int i = 1; i <= kLinks; ++i) page += "<dd><a id=a" + std::to_string(i) + ">" + std::to_string(i) + "</a></dd>\n";
    // The closing dl tag ends this p as well. Being the last child, it makes the last dd second
    // from the end by position but first from the end by type.
    page += "<p id=end></dl>";
    auto d = scrapers::parseHTML(page);
    ASSERT_NE(d, nullptr);
    const auto select = [&](const char* selector) { return scrapers::selectAll(*d, scrapers::compileSelector(selector)); };
    const auto chapters = select("#list dl > dt:nth-of-type(2) ~ dd > a");
    ASSERT_EQ(chapters.size(), static_cast<size_t>(kLinks));
    EXPECT_EQ(scrapers::attr(chapters.front(), "id"), "a1");
    EXPECT_EQ(scrapers::attr(chapters.back(), "id"), "a40000");
    // Asks for a position of at least 1,000,000,000 among 40,015 children, so nothing can match.
    EXPECT_EQ(describe(select("dd:nth-child(n+1000000000)")), "");
    // The children are a dt at 1, twelve dd at 2 to 13 and the second dt at 14, so the first
    // selector of the group finds nothing. The second gives the last link, the third the link just
    // behind the second dt.
    EXPECT_EQ(describe(select("dd:nth-child(14) > a, dd:nth-last-of-type(1) > a, dd:nth-of-type(12) + dt + dd > a")),
              "a#a1,a#a40000");
    // The dd elements straight after a dt are the 1st and the 13th of their type, both odd. From
    // there the third dd from the end is link 40,000 - 2, or 39998.
    EXPECT_EQ(describe(select("dd:nth-last-child(2) > a, dt ~ :only-of-type, dt + dd:nth-of-type(odd) ~ dd:nth-last-of-type(3) > a")),
              "a#a39998,a#a40000,p#end");
}

// Whatever cannot be compiled matches nothing, silently.
TEST(SelectorTest, Invalid) {
    const std::string nested(40, '(');
    std::string deep;
    // Well formed but 40 levels deep, and expected to be refused: nesting has a limit.
    // LongSelectorsCompile goes 20 deep and must succeed, so the limit has to lie between the two.
    for (int i = 0; i < 40; ++i) deep += ":not(";
    deep += "a";
    deep += std::string(40, ')');
    // Many rows are near misses of texts that Matches accepts. Spaces are fine in ":nth-child( 2n
    // + 1 )", but not after a leading sign as in "+ 2" nor inside "2 n". The last row gives its
    // length explicitly because a zero byte would otherwise end the text after the a.
    const std::string cases[] = {
        "", " ", ",", "a,", ",a", "a,,b", "a >", "> a", "a > > b", "a >, b", "a ~", "a +",
        "::before", "p::first-line", "p:before", "a:hover", ":unknown(1)", ":nth-child", ":nth-child()",
        ":nth-child(2n+)", ":nth-child(+ 2)", ":nth-child(2 n)", ":nth-child(n of p)", ":nth-child(1.5)",
        ":nth-child(2n+1", ":not()", ":not(a", "a:not(::after)", ":not(a,)", ":is(> a)", "[", "[a", "[a=]",
        "[a='b]", "[a=b c]", "[a='b' x]", "[a|b]", "[a==b]", "[=b]", "[a='b\nc']", "ns|a", "*|a", "|a",
        "#", "#1a", ".", ".1", "a)", "a]", "a{}", "!a", "a/**/b", "a:", "\\\n", deep, "p" + nested,
        std::string("a\0", 2) + "\x01",
    };
    auto d = scrapers::parseHTML(kMixed);
    ASSERT_NE(d, nullptr);
    for (const std::string& text : cases) {
        const scrapers::Selector s = scrapers::compileSelector(text);
        EXPECT_FALSE(scrapers::valid(s)) << "[" << text << "]";
        // A caller may search without asking valid first, and must get an empty result.
        EXPECT_TRUE(scrapers::selectAll(*d, s).empty()) << "[" << text << "]";
        EXPECT_EQ(scrapers::selectFirst(*d, s), nullptr) << "[" << text << "]";
    }
    // Where reading stopped, in characters, for the message about the key.
    const std::pair<std::string, size_t> positions[] = {
        {"h3, p[style=font-size:12px;]", 22}, {"a >", 4}, {"章节 ]", 4}, {"div:hover", 10}};
    // Positions count from 1 and in characters: in "章节 ]" the bracket is the 4th character, though
    // the 8th byte. In the first text 22 is the colon after font-size. Where the text ends too
    // early, or a pseudo-class is unknown, the position is the one just behind it: 4 for "a >", 10
    // for "div:hover".
    for (const auto& [text, at] : positions) {
        size_t got = 0;
        EXPECT_FALSE(scrapers::valid(scrapers::compileSelector(text, &got))) << text;
        EXPECT_EQ(got, at) << text;
    }
}

TEST(SelectorTest, LongSelectorsCompile) {
    std::string chain = "html";
    // Adds 50,000 descendant steps, which must compile although nesting is limited, since a chain
    // is long but not deep. A match would need as many levels of elements, so the small page has
    // none.
    for (int i = 0; i < 50'000; ++i) chain += " *";
    std::string nested = "p";
    // Each round adds two :not() that cancel out. After ten rounds the text is 20 levels deep and
    // still means p, hence the three paragraphs of #d.
    for (int i = 0; i < 10; ++i) nested = ":not(:not(" + nested + "))";
    auto d = scrapers::parseHTML(kMixed);
    ASSERT_NE(d, nullptr);
    const scrapers::Selector longChain = scrapers::compileSelector(chain);
    EXPECT_TRUE(scrapers::valid(longChain));
    EXPECT_TRUE(scrapers::selectAll(*d, longChain).empty());
    EXPECT_EQ(describe(scrapers::selectAll(*d, scrapers::compileSelector("#d > " + nested))), "p#p1,p#p2,p#p3");
}

// Random texts, most of them made of selector punctuation; run under the
// address sanitizer build as well.
TEST(SelectorTest, MalformedInputNeverCrashes) {
    auto d = scrapers::parseHTML(kCatalogue);
    ASSERT_NE(d, nullptr);
    // Every element of the page, as an upper bound: a result longer than this would have to
    // contain duplicates.
    const std::vector<const scrapers::Node*> everything = scrapers::selectAll(*d, scrapers::compileSelector("*"));
    // Characters are drawn one at a time, so the words at the end only make their letters, colons
    // and parentheses more frequent.
    const std::string alphabet = "ab#.:[]()=~|^$*+>, \t\n'\"\\-_0123456789nN:not(:nth-child(dd>a#list";
    // A fixed seed gives the same texts in each run, so a failing one comes up again. The
    // generator is used with % directly because the standard fixes its sequence but not that of
    // the distribution classes.
    std::mt19937 random(20240611);
    for (int round = 0; round < 20'000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 24);
        for (int i = 0; i < length; ++i) {
            // Every fourth round draws from all byte values, which brings in zero bytes and broken
            // UTF-8.
            if (round % 4 == 0) {
                text += static_cast<char>(random() % 256);
            } else {
                text += alphabet[random() % alphabet.size()];
            }
        }
        const scrapers::Selector s = scrapers::compileSelector(text);
        const auto found = scrapers::selectAll(*d, s);
        // Some random texts do compile, a lone letter for one, so neither outcome is demanded;
        // what is checked is that the result fits the answer of valid.
        if (!scrapers::valid(s)) {
            EXPECT_TRUE(found.empty()) << "[" << text << "]";
        }
        EXPECT_LE(found.size(), everything.size()) << "[" << text << "]";
        EXPECT_EQ(scrapers::selectFirst(*d, s), found.empty() ? nullptr : found.front()) << "[" << text << "]";
    }
}

}  // namespace

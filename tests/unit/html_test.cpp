/*
 * Parses small HTML pages and checks what the tree gives back: serialised content, element names,
 * text and attribute values. Most tests are tables whose rows go through mustParse() and find()
 * and then one accessor, with the Document held in a local while its nodes are in use. Later tests
 * cover noscript as raw text, malformed input, the lifetime of the source text and very deep
 * trees.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "scrapers/page/html.h"
#include "scrapers/page/selector.h"

namespace {

using scrapers::Document;

// ASSERT_NE works only in functions that return void, so a null result is recorded as a failure
// here and still returned. A test that must stop at that point needs its own ASSERT_NE, as in
// ParsesAnything.
std::unique_ptr<Document> mustParse(const std::string& page) {
    auto d = scrapers::parseHTML(page);
    EXPECT_NE(d, nullptr);
    return d;
}

// Gives the first match in the document. The node belongs to the tree of d, so d has to stay alive
// while the result is used.
const scrapers::Node* find(const Document& d, const char* selector) {
    return scrapers::selectFirst(d, scrapers::compileSelector(selector));
}

TEST(HtmlTest, InnerHTML) {
    struct Case {
        const char* name;
        std::string page;  // the element with id t is serialised
        std::string want;
    };
    // The parser drops one line feed right after <pre>, <listing> or <textarea>, so the serialiser
    // writes an extra one when the content still starts with a line feed. "\n\nA" is stored as
    // "\nA" and comes out as "\n\nA" again, while "\nB" is stored as "B" and comes out without
    // one. Without the extra line feed, parsing the output again would lose a line.
    const Case cases[] = {
        {"escapes six characters, not the no-break space", "<div id=t>a &amp; b &lt; c &gt; d \"e\" 'f'&nbsp;g&#13;</div>",
         "a &amp; b &lt; c &gt; d &#34;e&#34; &#39;f&#39;\u00A0g&#13;"},
        {"attributes in source order, decoded then escaped",
         "<div id=t><A HREF=\"x?a=1&amp;b=&quot;2&quot;\" Title='it&#39;s' data-x>y</A></div>",
         "<a href=\"x?a=1&amp;b=&#34;2&#34;\" title=\"it&#39;s\" data-x=\"\">y</a>"},
        {"void elements in every spelling", "<div id=t>a<br>b<BR/>c<br />d<br class=x>e<img src=i.png><hr><wbr></div>",
         "a<br/>b<br/>c<br/>d<br class=\"x\"/>e<img src=\"i.png\"/><hr/><wbr/>"},
        {"comments keep their text", "<div id=t><!-- <br/> &amp; -->y</div>", "<!-- <br/> &amp; -->y"},
        {"leading line feed of pre, listing and textarea",
         "<div id=t><pre>\n\nA</pre><pre>\nB</pre><textarea>\n\nC</textarea><listing>\n\nD</listing><pre></pre></div>",
         "<pre>\n\nA</pre><pre>B</pre><textarea>\n\nC</textarea><listing>\n\nD</listing><pre></pre>"},
        {"raw text elements",
         "<div id=t><script>if (a < b && c) x = \"y\";</script><style>p > a {}</style><xmp><b>&amp;</xmp>"
         "<iframe><p>'</p></iframe><noembed><i>&</noembed><noframes><u>\"</noframes></div>",
         "<script>if (a < b && c) x = \"y\";</script><style>p > a {}</style><xmp><b>&amp;</xmp>"
         "<iframe><p>'</p></iframe><noembed><i>&</noembed><noframes><u>\"</noframes>"},
        {"the element's own text is raw when it is a raw text element", "<script id=t>a<b && \"c\"</script>",
         "a<b && \"c\""},
        {"raw text holding an end tag of another element",
         "<div id=t><style>a&amp;</b>\r\n</style><noscript>&lt;</p>\r</noscript><xmp>&amp;</i></xmp>"
         "<textarea>&amp;</b></textarea></div>",
         "<style>a&amp;</b>\n</style><noscript>&lt;</p>\n</noscript><xmp>&amp;</i></xmp><textarea>&amp;&lt;/b&gt;</textarea>"},
        {"noscript content is raw text", "<div id=t><noscript><p class=\"a\">x &amp; y<br></p></noscript></div>",
         "<noscript><p class=\"a\">x &amp; y<br></p></noscript>"},
        {"line endings of the source", "<div id=t>a\r\nb\rc\n<p title=\"1\r\n2\">d</p></div>", "a\nb\nc\n<p title=\"1\n2\">d</p>"},
        {"foreign elements, names and attributes",
         "<div id=t><svg viewBox=\"0 0 1 1\" xmlns=\"http://www.w3.org/2000/svg\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" XML:lang=en><foreignObject><p>x</p></foreignObject>"
         "<clipPath id=\"c\"/><use xlink:href=\"#c\"/><![CDATA[a<b]]></svg><math definitionURL=u><mi>1</mi></math></div>",
         "<svg viewBox=\"0 0 1 1\" xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
         "xml:lang=\"en\"><foreignObject><p>x</p></foreignObject><clipPath id=\"c\"></clipPath><use xlink:href=\"#c\">"
         "</use>a&lt;b</svg><math definitionURL=\"u\"><mi>1</mi></math>"},
        {"a void name in SVG drops its children", "<div id=t><svg><track>in<b2>x</b2></track><g>y</g></svg></div>",
         "<svg><track/><g>y</g></svg>"},
        {"unknown elements keep their name, lower-cased", "<div id=t><X-Foo A=1>y</X-FOO></div>", "<x-foo a=\"1\">y</x-foo>"},
        {"template content", "<div id=t><template><td>a</td></template></div>", "<template><td>a</td></template>"},
        // The parser foster-parents <plaintext> ahead of the table; only the
        // child of #t that holds it is cut short.
        {"plaintext ends its own child only", "<div id=t><table><tr><td>a</td></tr><plaintext>x</table>&amp;",
         "<plaintext>x</table>&amp;<table><tbody><tr><td>a</td></tr></tbody></table>"},
        {"plaintext deeper in a child", "<div id=t><p>a</p><b>c<plaintext>x</p>y", "<p>a</p><b>c<plaintext>x</p>y"},
        {"empty element", "<div id=t></div>", ""},
    };
    for (const Case& c : cases) {
        auto d = mustParse(c.page);
        const scrapers::Node* t = find(*d, "#t");
        // Stops the whole test, not just this row, because a null node would give an empty string
        // and hide the real cause.
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(scrapers::innerHTML(*d, t), c.want) << c.name;
    }
}

// Nothing can close <plaintext>, so "</p>y" is part of its text. Writing end tags after it would
// add them to that text when the output is read again. Here the element sits two levels below #t's
// parent, and the end tags of <plaintext>, <b> and the <div> are all left out.
TEST(HtmlTest, PlaintextCutsTheEnclosingChildAtAnyDepth) {
    auto d = mustParse("<body><div id=t><p>a</p><b>c<plaintext>x</p>y");
    EXPECT_EQ(scrapers::innerHTML(*d, find(*d, "body")), "<div id=\"t\"><p>a</p><b>c<plaintext>x</p>y");
}

TEST(HtmlTest, InnerHTMLOfNothing) {
    auto d = mustParse("<p>x</p>");
    EXPECT_EQ(scrapers::innerHTML(*d, nullptr), "");
    const scrapers::Node* p = find(*d, "p");
    // The first child is the text node "x". Its inner HTML is empty because it isn't an element;
    // its own text is not returned.
    EXPECT_EQ(scrapers::innerHTML(*d, scrapers::firstChild(p)), "");
}

TEST(HtmlTest, ElementName) {
    struct Case {
        std::string page, selector, want;
    };
    // HTML names come out in lower case, and the parser itself turns <image> into img. Known SVG
    // names get their mixed-case spelling back however the page writes them, so FOREIGNOBJECT
    // becomes foreignObject, while an unknown name such as My-Shape stays in lower case.
    const Case cases[] = {
        {"<DIV id=t></DIV>", "#t", "div"},
        {"<X-Foo id=t></X-Foo>", "#t", "x-foo"},
        {"<IMAGE id=t>", "#t", "img"},
        {"<svg id=t><foreignobject></foreignobject></svg>", "#t", "svg"},
        {"<svg><FOREIGNOBJECT id=t></FOREIGNOBJECT></svg>", "#t", "foreignObject"},
        {"<svg><LINEARGRADIENT id=t /></svg>", "#t", "linearGradient"},
        {"<svg><My-Shape id=t /></svg>", "#t", "my-shape"},
        {"<math><MI id=t>1</MI></math>", "#t", "mi"},
        {"<noscript id=t>x</noscript>", "#t", "noscript"},
    };
    for (const Case& c : cases) {
        auto d = mustParse(c.page);
        EXPECT_EQ(scrapers::elementName(find(*d, c.selector.c_str())), c.want) << c.page;
    }
    EXPECT_EQ(scrapers::elementName(nullptr), "");
}

TEST(HtmlTest, Text) {
    struct Case {
        const char* name;
        std::string page, selector, want;
    };
    // The row with NULs passes its length, 31, because building a string from the bare literal
    // would stop at the first NUL. A change to that page needs a new count. In the row of invalid
    // bytes, E4 B8 is the start of one character and gives a single U+FFFD, but none of the bytes
    // ED A0 80 can be joined that way, so they give three.
    const Case cases[] = {
        {"all depths, nothing between", "<h1 id=t> a<b>b<i>c</i></b>\n d </h1>", "#t", " abc\n d "},
        {"references decoded", "<p id=t>&lt;&amp;&quot;&#39;&nbsp;&#x4E00;</p>", "#t", "<&\"'\u00A0\u4E00"},
        {"comments left out", "<p id=t>a<!-- b -->c</p>", "#t", "ac"},
        {"script and style count", "<div id=t>a<script>var x = '<b>';</script><style>p{}</style>b</div>", "#t",
         "avar x = '<b>';p{}b"},
        {"script alone", "<script id=t>if (a<b) c();</script>", "#t", "if (a<b) c();"},
        {"style alone", "<style id=t>p > a { color: red }</style>", "#t", "p > a { color: red }"},
        {"CDATA in SVG", "<svg id=t><![CDATA[x<y]]></svg>", "#t", "x<y"},
        {"line endings", "<p id=t>a\r\nb\rc</p>", "#t", "a\nb\nc"},
        // A name without ";" keeps the letters after it, also where they end the text.
        {"references without a semicolon", "<p id=t>&notin &ltri<b>&copysr</b>&nbspx&notinva</p>", "#t",
         "\u00ACin <ri\u00A9sr\u00A0x\u00ACinva"},
        {"NULs dropped from text, runs of them too", std::string("<p id=t>\0\0a\0b\0\0\0c\0\xE4\xB8\xAD\0&amp;</p>", 31), "#t",
         "abc\u4E2D&"},
        // One U+FFFD for each longest piece that could have begun a character.
        {"bytes that are not UTF-8", "<p id=t>a\xFF\xE4\xB8z\xED\xA0\x80\xC0\xAF\xF0\x9F\x98\x80\xE4</p>", "#t",
         "a\uFFFD\uFFFDz\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\U0001F600\uFFFD"},
        {"attributes do not count", "<p id=t title=x></p>", "#t", ""},
    };
    for (const Case& c : cases) {
        auto d = mustParse(c.page);
        EXPECT_EQ(scrapers::text(find(*d, c.selector.c_str())), c.want) << c.name;
    }
    EXPECT_EQ(scrapers::text(nullptr), "");
}

TEST(HtmlTest, Attr) {
    struct Case {
        const char* name;
        std::string page, attribute, want;
    };
    // A missing attribute and an empty one both read as "", so attr() alone can't tell them apart.
    // The last row asks for "HREF" and finds nothing, because the parser stores the name in lower
    // case and the lookup doesn't fold case. The page with NULs again needs its exact length, 27.
    const Case cases[] = {
        {"upper-case name in the page", "<a id=t HREF=\"/1.html\">x</a>", "href", "/1.html"},
        {"references decoded", "<a id=t href=\"a?b=1&amp;c=&#x31;&lt;\">x</a>", "href", "a?b=1&c=1<"},
        {"not trimmed", "<a id=t href=\" 1.html \">x</a>", "href", " 1.html "},
        {"the first of two", "<a id=t href=1 href=2>x</a>", "href", "1"},
        {"missing", "<a id=t>x</a>", "href", ""},
        {"empty", "<a id=t href>x</a>", "href", ""},
        // In an attribute a name without ";" followed by a letter or digit stays as written.
        {"references without a semicolon", "<a id=t href=\"?a=1&notin=2&copy&ltri\">x</a>", "href", "?a=1&notin=2\u00A9&ltri"},
        {"a reference that is the whole value", "<a id=t href=&notinva>x</a>", "href", "&notinva"},
        // A run of NULs is read as one, so it makes one U+FFFD.
        {"NULs replaced", std::string("<a id=t href=\"a\0b\0\0c\">x</a>", 27), "href", "a\uFFFDb\uFFFDc"},
        {"name is exact", "<a id=t href=1>x</a>", "HREF", ""},
    };
    // Every row marks its element with id t, so the lookup doesn't depend on the attribute under
    // test.
    for (const Case& c : cases) {
        auto d = mustParse(c.page);
        EXPECT_EQ(scrapers::attr(find(*d, "#t"), c.attribute), c.want) << c.name;
    }
    EXPECT_EQ(scrapers::attr(nullptr, "href"), "");
}

// With scripting on, noscript holds raw text up to the first "</noscript"
// followed by white space, "/" or ">".
TEST(HtmlTest, NoscriptIsRawText) {
    struct Case {
        const char* name;
        std::string page;
        std::string content;  // of the first noscript
        std::string parent;
        bool hasElements;  // elements parsed inside it
    };
    // Where the noscript ends up depends on what comes before it. At the very start of a page it
    // goes into head, after a closed head it opens the body, and directly inside a table it is
    // moved out in front, so its parent is body. The comment row shows that the search for the end
    // tag ignores markup: the content stops at "<!-- ".
    const Case cases[] = {
        {"markup in body", "<p>x</p><noscript><img src=\"a.png\"><br></noscript>", "<img src=\"a.png\"><br>", "body",
         false},
        {"markup in head", "<head><noscript><link rel=stylesheet href=a.css></noscript></head>",
         "<link rel=stylesheet href=a.css>", "head", false},
        {"at the very start it belongs to head", "<noscript>a<p>b</noscript>", "a<p>b", "head", false},
        {"references stay", "<body><noscript>&amp;&nbsp;</noscript>", "&amp;&nbsp;", "body", false},
        {"line endings", "<body><noscript>a\r\nb\rc</noscript>", "a\nb\nc", "body", false},
        {"any letter case", "<body><NOSCRIPT>x<b>y</b></NoScript >z", "x<b>y</b>", "body", false},
        {"the first end tag wins, even in a comment", "<body><noscript><!-- </noscript> --></noscript>", "<!-- ",
         "body", false},
        {"a longer name is not an end tag", "<body><noscript>a</noscriptx>b</noscript>", "a</noscriptx>b", "body",
         false},
        {"runs to the end when unclosed", "<body><noscript><p>a", "<p>a", "body", false},
        {"inside a table", "<table><tr><td>a</td><noscript><td>b</noscript></tr></table>", "<td>b", "body", false},
        {"a later one stays separate", "<body><noscript>a</noscript><div><noscript><i>b</i></noscript></div>", "a",
         "body", false},
        {"a noframes end tag inside is text", "<body><noscript>a</noframes><b>b</b></noscript>", "a</noframes><b>b</b>",
         "body", false},
        {"between head and body it opens the body", "<head></head><noscript>a</noscript><body>", "a", "body", false},
    };
    for (const Case& c : cases) {
        auto d = mustParse(c.page);
        const scrapers::Node* n = find(*d, "noscript");
        ASSERT_NE(n, nullptr) << c.name;
        EXPECT_EQ(scrapers::text(n), c.hasElements ? "ab" : c.content) << c.name;
        // Raw text is written without escaping, so the inner HTML must equal the text exactly;
        // "&amp;" in the page stays "&amp;" in both.
        EXPECT_EQ(scrapers::innerHTML(*d, n), c.content) << c.name;
        EXPECT_EQ(scrapers::elementName(scrapers::parentOf(n)), c.parent) << c.name;
        // The selector covers every noscript of the page, so this also catches elements inside a
        // later one, such as the <i> in the row with two of them.
        EXPECT_EQ(scrapers::selectAll(*d, scrapers::compileSelector("noscript *")).empty(), !c.hasElements) << c.name;
    }
}

// Raw text shifts what the rest of the page is: tags seen by the markup
// parse can turn into text, and text into tags.
TEST(HtmlTest, NoscriptReshapesTheRest) {
    struct Case {
        const char* name;
        std::string page;
        std::string noscripts;  // innerHTML of each, joined by "|"
        std::string body;       // text of body
    };
    // In the first row the noscript ends inside the title value, so <textarea> becomes a real tag
    // and, being unclosed, takes everything after it as text, the second noscript included. In the
    // second row the first noscript ends within the comment, which makes the next one real; the
    // stray end tag is dropped and " -->z" is left as body text.
    const Case cases[] = {
        {"a later one becomes textarea text",
         "<body><noscript><a title=\"</noscript><textarea>\">x</a></noscript><noscript>y</noscript>",
         "<a title=\"", "<a title=\"\">x</a></noscript><noscript>y</noscript>"},
        {"a commented one becomes real", "<body><noscript><!-- </noscript><noscript>b</noscript> --></noscript>z",
         "<!-- |b", "<!-- b -->z"},
        {"one inside another's raw text stays text", "<body><noscript>a<noscript>b</noscript>c</noscript>",
         "a<noscript>b", "a<noscript>bc"},
    };
    for (const Case& c : cases) {
        auto d = mustParse(c.page);
        std::string got;
        // Matches come in document order, so the joined string shows the order of the elements as
        // well as their number.
        for (const scrapers::Node* n : scrapers::selectAll(*d, scrapers::compileSelector("noscript"))) {
            got += (got.empty() ? "" : "|") + scrapers::innerHTML(*d, n);
        }
        EXPECT_EQ(got, c.noscripts) << c.name;
        EXPECT_EQ(scrapers::text(find(*d, "body")), c.body) << c.name;
    }
}

TEST(HtmlTest, NoscriptInHeadAndBody) {
    const std::string page = "<head><NoScript>x<b></NOSCRIPT></head><body><noscript><i>y</i></noscript>";
    auto d = mustParse(page);
    const auto all = scrapers::selectAll(*d, scrapers::compileSelector("noscript"));
    // Must stop the test on a wrong count, since the lines below index both entries.
    ASSERT_EQ(all.size(), 2u);
    // Start and end tags differ in letter case here, and the <b> inside must neither become an
    // element nor stay open into the body.
    EXPECT_EQ(scrapers::elementName(scrapers::parentOf(all[0])), "head");
    EXPECT_EQ(scrapers::innerHTML(*d, all[0]), "x<b>");
    EXPECT_EQ(scrapers::innerHTML(*d, all[1]), "<i>y</i>");
}

TEST(HtmlTest, ParsesAnything) {
    // The next to last made an earlier parser library abort the process; the last makes the parser
    // library copy between overlapping ranges.
    const std::string pages[] = {"",         std::string("\xFF\xFE\0<", 4), std::string("a\0b", 3), "<", "</", "<!--",
                                 "<![CDATA[", "&#xD800;", "<table><math><select><mi><select><td>",
                                 "\n\n\n\n\n\n\n\n\n\n\n\n<</s>ook#conten"};
    for (const std::string& page : pages) {
        auto d = mustParse(page);
        ASSERT_NE(d, nullptr);
        EXPECT_NE(scrapers::documentNode(*d), nullptr);
        // The result is dropped on purpose: serialising from the document node visits the whole
        // tree, so a broken link or loop in it would show up here.
        scrapers::innerHTML(*d, scrapers::documentNode(*d));
    }
}

// The tree keeps nothing of the text it was parsed from; text the caller
// vouches for is taken as it is.
TEST(HtmlTest, TreeOutlivesItsText) {
    // The page holds an attribute, a comment, raw text and an invalid byte, since each of these
    // could be kept as a pointer into the source instead of a copy.
    auto page = std::make_unique<std::string>("<div id=t title=\"a&amp;b\">x<!--c--><style>&amp;</i></style>\xFF</div>");
    auto d = scrapers::parseHTML(*page);
    // Passing true marks the text as vouched for. Only the style content of this tree is checked,
    // not what became of the byte FF.
    auto vouched = scrapers::parseHTML(*page, true);
    // Overwrites the characters before freeing them. Freed memory often keeps its old content, so
    // without this a tree that still pointed into the page could pass by luck; now it would show
    // "#".
    page->assign(page->size(), '#');
    page.reset();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(scrapers::innerHTML(*d, find(*d, "#t")), "x<!--c--><style>&amp;</i></style>\uFFFD");
    EXPECT_EQ(scrapers::attr(find(*d, "#t"), "title"), "a&b");
    EXPECT_EQ(scrapers::text(find(*vouched, "style")), "&amp;</i>");
}

// Joins n copies of s; zero copies give an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// At most 512 elements are open at once, as in browsers: html, body, #top and
// 509 spans parse as written; a deeper start tag's element is put beside the
// element at the cap, so 100,000 nested <div>s make a tree 512 deep with every
// div kept.
TEST(HtmlTest, DepthIsCapped) {
    const std::string top = "<body><div id=top>";
    auto atCap = mustParse(top + repeat("<span>", 509) + "x&amp;");
    EXPECT_EQ(scrapers::innerHTML(*atCap, find(*atCap, "#top")), repeat("<span>", 509) + "x&amp;" + repeat("</span>", 509));
    // The 510th span would be the 513th open element. It closes the 509th, which stays empty, and
    // takes its place, so 508 spans remain around the pair.
    auto pastCap = mustParse(top + repeat("<span>", 510) + "x");
    EXPECT_EQ(scrapers::innerHTML(*pastCap, find(*pastCap, "#top")),
              repeat("<span>", 508) + "<span></span><span>x</span>" + repeat("</span>", 508));

    constexpr int kDepth = 100'000;
    // There are far more end tags than open elements. The ones that find no open <div> are
    // ignored, and #top is closed along the way, which is why #after belongs to body and its "y"
    // is missing from the text of #top.
    auto d = mustParse(top + repeat("<div>", kDepth) + "x&amp;" + repeat("</div>", kDepth) + "<p id=after>y");
    const scrapers::Node* t = find(*d, "#top");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(scrapers::text(t), "x&");
    // The first 508 divs nest and the other 99,492 lie side by side within them. Only the last of
    // those holds the text, which leaves 99,491 empty ones, written as kDepth - 509.
    EXPECT_EQ(scrapers::innerHTML(*d, t), repeat("<div>", 508) + repeat("<div></div>", kDepth - 509) + "<div>x&amp;</div>" +
                                             repeat("</div>", 508));
    // The end tags close what is open; what follows them is in the body again.
    EXPECT_EQ(find(*d, "body > p#after"), find(*d, "#after"));
    // Two failed lookups would also compare equal above, so the element's presence is checked on
    // its own.
    EXPECT_NE(find(*d, "#after"), nullptr);

    // Formatting elements closed at the cap stay closed: nothing reopens
    // them as copies.
    auto b = mustParse(top + repeat("<b>", kDepth) + "x");
    // A <b> closed by the cap could be reopened by the parser when text follows, as it does with
    // misnested formatting. Each copy would raise this count above the number of start tags.
    EXPECT_EQ(scrapers::selectAll(*b, scrapers::compileSelector("b")).size(), static_cast<size_t>(kDepth));
    EXPECT_EQ(scrapers::text(find(*b, "#top")), "x");
}

// Tables and cells stay open past the cap (closing them would break the
// table's parsing, and they bound the parser's scope checks themselves), so
// a tree can still be 100,000 deep: every walk keeps its own stack.
TEST(HtmlTest, DeepNesting) {
    // The four are table, tbody, tr and td. The page doesn't write tbody; the parser adds it, so
    // the expected output contains it. 25,000 levels thus make 100,000 nested elements, too many
    // for a walk that calls itself for each level to count on the call stack.
    constexpr int kDepth = 25'000;  // four elements a level
    auto d = mustParse("<body><div id=top>" + repeat("<table><tr><td>", kDepth) + "x&amp;");
    const scrapers::Node* top = find(*d, "#top");
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(scrapers::text(top), "x&");
    EXPECT_EQ(scrapers::innerHTML(*d, top),
              repeat("<table><tbody><tr><td>", kDepth) + "x&amp;" + repeat("</td></tr></tbody></table>", kDepth));
    // Selectors whose every step is settled by the nearest ancestor, so the
    // count stays linear in the depth.
    EXPECT_EQ(scrapers::selectAll(*d, scrapers::compileSelector("td")).size(), static_cast<size_t>(kDepth));
    // Each row has a single cell, so every td matches and the count equals the depth.
    EXPECT_EQ(scrapers::selectAll(*d, scrapers::compileSelector("tr > td:only-child")).size(), static_cast<size_t>(kDepth));
    // The first cell with two cells above it is the one on the third level. All cells lie inside
    // #top, so adding that step must not change the match.
    EXPECT_EQ(scrapers::selectFirst(*d, scrapers::compileSelector("td td td")), find(*d, "#top td td td"));
}

}  // namespace

/*
 * Checks how a chapter's markup is reduced to plain lines, first on bare strings through cleanBody
 * and then on whole pages through readChapter. chapterPage builds a page around a title and a
 * body, and extract reads it with two fixed selectors. The string cases take <br/> alone as a line
 * break, while in the page cases the HTML is parsed first, so <br>, <BR> and <br /> count as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "scrapers/page/clean.h"
#include "scrapers/page/page.h"

namespace {

// The expected texts depend on the order of the steps. White space is trimmed before &nbsp; turns
// into a space, so such spaces survive at the ends. Source line feeds go before <br/> becomes one,
// or the new breaks would be lost too. Tags are cut last, line by line.
TEST(CleanTest, CleanBody) {
    struct Case {
        const char* name;
        std::string in, want;
    };
    // On each line the cut runs from the first "<" to the last ">", so "<b>bold</b>" loses its
    // word as well and leaves two spaces between "two" and "end". The broken UTF-8 row guards the
    // trim: a lone A0 byte is not U+00A0, which is C2 A0.
    const Case cases[] = {
        {"empty", "", ""},
        {"only white space", " \n\u3000\u00A0 ", ""},
        {"every White_Space character at both ends",
         "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2005\u200A\u2028\u2029\u202F\u205F\u3000x\u3000\u205F\u202F\u2029\u2028"
         "\u200A\u2000\u1680\u00A0\u0085 \r\f\v\n\t",
         "x"},
        {"other spaces stay", "\u200B\uFEFF\u180Ex\u200B", "\u200B\uFEFF\u180Ex\u200B"},
        {"inner white space stays", "a\u3000 \u00A0b", "a\u3000 \u00A0b"},
        {"broken UTF-8 at the ends stays", "\xA0x\xC2", "\xA0x\xC2"},
        {"&nbsp; after the trim", "&nbsp;a&nbsp;&nbsp;b&nbsp;", " a  b "},
        {"&nbsp; needs its semicolon", "a&nbsp b&amp;nbsp;", "a&nbsp b&amp;nbsp;"},
        {"source line feeds go, CR stays", "a\nb\r\nc", "ab\rc"},
        {"<br/> becomes a line feed", "a<br/>b<br/><br/>c<br/>", "a\nb\n\nc\n"},
        {"other br spellings are tags", "a<br />b<BR/>c", "ac"},
        {"inserted text is not scanned again", "<<br/>>", "<\n>"},
        {"first < to last > of a line", "a<b>c</b>d<e", "ad<e"},
        {"nothing between < and >", "a<>b", "a<>b"},
        {"> before <", "x > y < z", "x > y < z"},
        {"any character between", "1 < 2 > 0", "1  0"},
        {"CR counts as a character", "a<\r>b", "ab"},
        {"each line on its own", "<i>a</i><br/>b<br/>c<d", "\nb\nc<d"},
        {"escaped text is not a tag", "&lt;b&gt;x&lt;/b&gt;", "&lt;b&gt;x&lt;/b&gt;"},
        {"worked example", "  Para one<br/><br/>  Para two <b>bold</b> end<br/>", "Para one\n\n  Para two  end\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(scrapers::cleanBody(c.in), c.want) << c.name;
}

// A long line of paragraphs, as a chapter without <br> becomes.
TEST(CleanTest, LongLine) {
    // Builds one line of 2,600,000 bytes. Its first "<" and last ">" enclose all of it, so one cut
    // leaves an empty line before the break.
    std::string body;
    for (int i = 0; i < 200'000; ++i) body += "<p>段落</p>";
    EXPECT_EQ(scrapers::cleanBody(body + "<br/>x"), "\nx");
}

// A chapter page, with the title in <h1> and the body in #content; a null
// part leaves that element out.
std::string chapterPage(const char* title, const char* body) {
    // The title element and the footer hold text outside both selectors, which would show in a
    // result if a selector reached too far.
    std::string page = "<!DOCTYPE html>\r\n<html><head><meta charset=\"utf-8\"><title>书</title></head><body>\n";
    if (title != nullptr) page += std::string("<div class=\"bookname\"><h1>") + title + "</h1></div>\n";
    if (body != nullptr) page += std::string("<div id=\"content\">") + body + "</div>\n";
    return page + "<div class=\"footer\">页脚</div></body></html>";
}

// The worker's own reading of a UTF-8 chapter page.
scrapers::ChapterText extract(const std::string& page) {
    // Static, so the selectors are compiled on the first call and reused after it.
    static const scrapers::ChapterRules selectors{scrapers::compileSelector("h1"),
                                                      scrapers::compileSelector("#content")};
    // A page that gives no reading becomes empty text, and since each row below expects a title or
    // a body, it fails there under its own name.
    return scrapers::readChapter({page, ""}, true, selectors).value_or(scrapers::ChapterText{});
}

TEST(CleanTest, ChapterPages) {
    struct Case {
        const char* name;
        const char* title;
        const char* body;
        std::string wantTitle, wantBody;
    };
    // Paragraphs without <br> form one line once their line feeds are gone, so the cut takes
    // everything and the body is empty. A <br> with an attribute is no longer <br/> when written
    // out, so it is cut as a tag, along with what follows up to the last ">". The title is plain
    // text with entities resolved, whereas the body stays escaped, with quotes as &#34; and &#39;.
    const Case cases[] = {
        {"worked example", "第一章", "  Para one<br><br>  Para two <b>bold</b> end<br>", "第一章",
         "Para one\n\n  Para two  end\n"},
        {"paragraphs on separate lines", "t", "\n<p>one</p>\n<p>two</p>\n", "t", ""},
        {"no-break spaces trimmed only at the ends", "t", "&nbsp;&nbsp;A<br />&nbsp;&nbsp;B&nbsp;&nbsp;", "t",
         "A\n\u00A0\u00A0B"},
        {"indentation removed from the first paragraph only", "t",
         "\u3000\u3000第一段。<br/><br/>\u3000\u3000第二段。", "t", "第一段。\n\n\u3000\u3000第二段。"},
        {"br with an attribute takes its line's tags along", "t", "a<br class=x>b<i>c</i>d", "t", "ad"},
        {"br spellings", "t", "a<br />b<BR>c<br/>d", "t", "a\nb\nc\nd"},
        {"a body ending in br", "t", "text<br>", "t", "text\n"},
        {"escaped in the body, not in the title", "&quot;it's&quot; A&amp;B &lt;1&gt;",
         "He said \"it's\" A&amp;B 1&lt;2 &gt;", "\"it's\" A&B <1>",
         "He said &#34;it&#39;s&#34; A&amp;B 1&lt;2 &gt;"},
        {"title keeps its spaces and line feeds", " \n 第一章\u3000\n", "x", " \n 第一章\u3000\n", "x"},
        {"pre and textarea line feeds", "t", "a<br><textarea>\n\nt</textarea><br><pre>\n\n</pre>b", "t", "a\n\nb"},
        {"noscript holds raw text", "t", "A<noscript><br>x</noscript><br>B", "t", "A\nB"},
        {"&nbsp; in raw text", "t", "A<noscript>&nbsp;<br/></noscript>", "t", "A \n"},
        {"a comment holding <br/>", "t", "a<!-- <br/> -->b", "t", "a<!-- \n -->b"},
        {"a void element with children in SVG", "t", "a<svg><track>x</track></svg>b<br>c", "t", "ab\nc"},
        {"CR LF and lone CR", "x\r\ny\rz", "a\r\nb<br>\rc", "x\ny\nz", "ab\nc"},
        {"&nbsp; written out in the text", "t", "a&amp;nbsp;b", "t", "a&amp;nbsp;b"},
        {"script in the title counts", "t<script>s()</script><style>p{}</style>", "x", "ts()p{}", "x"},
        {"control characters a terminal would act on", "第一章\x1b]0;x\x07", "a\x1b[2Jb\x7f\tc<br>d\u0085e", "第一章]0;x",
         "a[2Jb\tc\nde"},
        {"no title element", nullptr, "x", "", "x"},
        {"no content element", "t", nullptr, "t", ""},
    };
    for (const Case& c : cases) {
        const scrapers::ChapterText got = extract(chapterPage(c.title, c.body));
        EXPECT_EQ(got.title, c.wantTitle) << c.name;
        EXPECT_EQ(got.body, c.wantBody) << c.name;
    }
}

}  // namespace

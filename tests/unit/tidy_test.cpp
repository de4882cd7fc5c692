#include <gtest/gtest.h>

#include <string>

#include "scrapers/page/html.h"
#include "scrapers/page/patterns.h"
#include "scrapers/page/selector.h"
#include "scrapers/page/tidy.h"

namespace {

constexpr const char* kTitle = "第一章 静夜思";

std::string page(const std::string& body) {
    return "<!DOCTYPE html><html><head><title>书</title></head><body><h1>" + std::string(kTitle) +
           "</h1>\r\n<div id=\"content\">" + body + "</div><div class=\"footer\">页脚</div></body></html>";
}

std::string tidy(const std::string& body, const scrapers::Patterns* remove = nullptr,
                 std::string_view title = kTitle) {
    static const scrapers::Selector content = scrapers::compileSelector("#content");
    auto d = scrapers::parseHTML(page(body));
    if (d == nullptr) return "<no document>";
    const std::string paragraphs = scrapers::tidyParagraphs(scrapers::selectFirst(*d, content), title);
    return scrapers::indentParagraphs(remove ? scrapers::removeMatchesFromBody(*remove, paragraphs) : paragraphs);
}

TEST(TidyTest, Bodies) {
    struct Case {
        const char* name;
        std::string body, want;
    };
    const std::string poem = "\u3000\u3000床前明月光，\n\u3000\u3000疑是地上霜。";
    const Case cases[] = {
        {"empty", "", ""},
        {"only white space and empty blocks", " \r\n<p>\u3000&nbsp;</p><div> </div><br><br>", ""},
        {"paragraphs", "<p>床前明月光，</p><p>疑是地上霜。</p>", poem},
        {"paragraphs on their own source lines", "\n  <p>床前明月光，</p>\n  <p>疑是地上霜。</p>\n", poem},
        {"runs of br", "床前明月光，<br /><br />疑是地上霜。<br /><br />", poem},
        {"&nbsp; and U+3000 indents", "&nbsp;&nbsp;&nbsp;&nbsp;床前明月光，<br>\u3000\u3000疑是地上霜。&nbsp;\u3000", poem},
        {"no-break and ideographic spaces inside stay", "<p>床前\u00A0明月\u3000光，</p>",
         "\u3000\u3000床前\u00A0明月\u3000光，"},
        {"nested divs", "<div><div>床前明月光，</div>疑是地上霜。</div>", poem},
        {"text after a nested block is a paragraph of its own", "<div>床前<div>明月</div>光，</div>",
         "\u3000\u3000床前\n\u3000\u3000明月\n\u3000\u3000光，"},
        {"inline elements join their text", "<p>床前<b>明月</b>光，<a href=\"/x\">疑是<i>地上</i></a>霜。</p>",
         "\u3000\u3000床前明月光，疑是地上霜。"},
        {"script, style, noscript and template give nothing",
         "<p>床前明月光，</p><script>var ad = \"<p>广告</p>\";</script><style>p { color: red }</style>"
         "<noscript>请开启脚本</noscript><template><p>模板</p></template><p>疑是<script>x()</script>地上霜。</p>",
         poem},
        {"comments give nothing", "床前明月光，<!-- 广告 --><br><!---->疑是地上霜。", poem},
        {"the title repeated first is dropped", "<h1>第一章 静夜思</h1><p>床前明月光，</p><p>疑是地上霜。</p>", poem},
        {"the title compared after trimming and collapsing", "\u3000第一章 \r\n 静夜思&nbsp;<br>床前明月光，<br>疑是地上霜。",
         poem},
        {"the title later on stays", "<p>床前明月光，</p><p>第一章 静夜思</p>",
         "\u3000\u3000床前明月光，\n\u3000\u3000第一章 静夜思"},
        {"a longer first paragraph stays", "<p>第一章 静夜思（上）</p>", "\u3000\u3000第一章 静夜思（上）"},
        {"CR LF inside a paragraph is one space", "床前明月光，\r\n疑是地上霜。<br>\r\n\t举头望明月，",
         "\u3000\u3000床前明月光， 疑是地上霜。\n\u3000\u3000举头望明月，"},
        {"runs of ASCII white space collapse", "<p>a \t\r\n  b\n\nc</p>", "\u3000\u3000a b c"},
        {"references decoded", "<p>A&amp;B &lt;1&gt; &quot;q&quot; &#x4E00;</p>", "\u3000\u3000A&B <1> \"q\" 一"},
        {"lines of a pre", "<pre>\n静夜思\n\n  床前明月光，\r\n疑是<b>地上\n霜。</b></pre>后",
         "\u3000\u3000静夜思\n\u3000\u3000床前明月光，\n\u3000\u3000疑是地上\n\u3000\u3000霜。\n\u3000\u3000后"},
        {"li, tr, blockquote and headings",
         "<ul><li>一</li><li>二</li></ul><table><tr><td>三</td><td>四</td></tr><tr><td>五</td></tr></table>"
         "<blockquote>六</blockquote>七<h6>八</h6>九",
         "\u3000\u3000一\n\u3000\u3000二\n\u3000\u3000三四\n\u3000\u3000五\n\u3000\u3000六\n\u3000\u3000七\n"
         "\u3000\u3000八\n\u3000\u3000九"},
        {"other elements are inline", "<span>床前</span><em>明月</em><font>光，</font>", "\u3000\u3000床前明月光，"},
    };
    for (const Case& c : cases) EXPECT_EQ(tidy(c.body), c.want) << c.name;
}

TEST(TidyTest, RemoveAppliesToParagraphsBeforeTheIndent) {
    const auto remove = scrapers::compilePatterns({"^广告.*$", "一秒记住【.*?】", "^\u3000\u3000"});
    ASSERT_TRUE(remove.has_value());
    EXPECT_EQ(tidy("<p>第一章 静夜思</p><p>广告：本站网址</p><p>一秒记住【某站】床前明月光，</p><p>疑是地上霜。</p>", &*remove),
              "\u3000\u3000床前明月光，\n\u3000\u3000疑是地上霜。");
    // Only what the patterns take is gone; the indent is not there to be matched.
    EXPECT_EQ(tidy("<p>床前明月光，</p>", &*remove), "\u3000\u3000床前明月光，");
    EXPECT_EQ(tidy("<p>一秒记住【某站】</p>", &*remove), "");
}

TEST(TidyTest, NullContent) { EXPECT_EQ(scrapers::tidyText(nullptr, kTitle), ""); }

TEST(TidyTest, ContentInsideOrBeingPre) {
    auto d = scrapers::parseHTML("<pre id=a>床前明月光，\n疑是地上霜。</pre><pre><b id=b>举头望明月，\n低头思故乡。</b></pre>");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(scrapers::tidyText(scrapers::selectFirst(*d, scrapers::compileSelector("#a")), ""),
              "\u3000\u3000床前明月光，\n\u3000\u3000疑是地上霜。");
    EXPECT_EQ(scrapers::tidyText(scrapers::selectFirst(*d, scrapers::compileSelector("#b")), ""),
              "\u3000\u3000举头望明月，\n\u3000\u3000低头思故乡。");
}

// The walk keeps no stack: 100,000 nested elements must not overflow the
// call stack. A div every thousand levels: the parser's own check for an
// open p costs the depth at each one.
TEST(TidyTest, DeepNesting) {
    constexpr int kDepth = 100'000;
    std::string page = "<body><div id=content>";
    for (int i = 0; i < kDepth; ++i) page += i % 1000 == 999 ? "<div>" : "<span>";
    page += "床前明月光，<br>疑是地上霜。";
    auto d = scrapers::parseHTML(page);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(scrapers::tidyText(scrapers::selectFirst(*d, scrapers::compileSelector("#content")), kTitle),
              "\u3000\u3000床前明月光，\n\u3000\u3000疑是地上霜。");
}

}  // namespace

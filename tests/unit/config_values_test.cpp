// Every wrong value start-up refuses, with the message the process ends with, judged by the same steps in
// the same order as the program's start-up. That such a value ends the process before any request is
// shown once, end to end, by ConfigurationTest.BadValueStopsBeforeAnyRequest.
#include <gtest/gtest.h>

#include "scrapers/book/epub.h"
#include "scrapers/config.h"
#include "scrapers/net/pacing.h"
#include "scrapers/page/page.h"
#include "utils/console.h"
#include "utils/utf8.h"

namespace {

// The message start-up ends with for a configuration file's text; empty when it goes on to the run.
std::string refusal(const std::string& yaml) {
    std::string err;
    std::optional<scrapers::C> config = scrapers::selectorsFromYaml(yaml, &err);
    if (!config) return err.empty() ? std::string(utils::msg::ConfigUnreadable) : err;
    std::vector<std::string> warnings;
    if (!scrapers::chapterRules(*config, err, warnings) || !scrapers::catalogueRules(*config, err, warnings)) return err;
    // The EPUB's language is judged with the rules, before the site settings.
    const std::string& language = config->Output.Language;
    if (!language.empty() && !scrapers::plausibleLanguage(language))
        return utils::format(utils::msg::BadConfigValue, {std::string_view("output.language"), std::string_view("应为语言标签")});
    // The site settings are judged where InitSite applies them, which ends the process itself: its words
    // for them, as the end-to-end case shows for the User-Agent.
    const scrapers::Site& site = config->Site;
    if (utils::hasControl(site.UserAgent))
        return utils::format(utils::msg::BadConfigValue, {std::string_view("site.useragent"), std::string_view("不能含控制字符")});
    std::string why;
    if (!site.Delay.empty() && !scrapers::parseDelay(site.Delay, &why))
        return utils::format(utils::msg::BadConfigValue, {std::string_view("site.delay"), std::string_view(why)});
    if (!site.Timeout.empty() && !scrapers::parseTimeout(site.Timeout, &why))
        return utils::format(utils::msg::BadConfigValue, {std::string_view("site.timeout"), std::string_view(why)});
    return "";
}

TEST(ConfigValuesTest, EachWrongValueIsNamedWithWhatItTakes) {
    struct Case {
        std::string yaml, message;  // the message the refusal starts with
    };
    const Case cases[] = {
        // Values of the wrong kind, named by the configuration reader.
        {"book:\n  nameattr: [a, b]\n", "配置项 book.nameattr 的值无效：应为文本"},
        {"book:\n  pages: {a: 1}\n", "配置项 book.pages 的值无效：应为文本"},
        {"book:\n  unique: 2\n", "配置项 book.unique 的值无效：应为 true 或 false"},
        {"book:\n  links: browser\n", "配置项 book.links 的值无效：应为 resolve 或 join"},
        {"book:\n  reverse: maybe\n", "配置项 book.reverse 的值无效：应为 true 或 false"},
        {"book.reverse: [true]\n", "配置项 book.reverse 的值无效：应为 true 或 false"},
        {"chapter:\n  next: true\n", "配置项 chapter.next 的值无效：应为文本"},
        {"chapter:\n  text: pretty\n", "配置项 chapter.text 的值无效：应为 plain 或 tidy"},
        {"chapter:\n  remove: [ok, [nested]]\n", "配置项 chapter.remove 的值无效：应为文本或文本列表"},
        {"chapter:\n  drop: [a]\n", "配置项 chapter.drop 的值无效：应为文本"},
        {"chapter:\n  all: sometimes\n", "配置项 chapter.all 的值无效：应为 true 或 false"},
        {"output:\n  epub: yes please\n", "配置项 output.epub 的值无效：应为 true 或 false"},
        {"resume: maybe\n", "配置项 resume 的值无效：应为 true 或 false"},
        {"recheck: -1\n", "配置项 recheck 的值无效：应为 0 或正整数"},
        {"recheck: the newest\n", "配置项 recheck 的值无效：应为 0 或正整数"},
        {"output:\n  language: Traditional Chinese\n", "配置项 output.language 的值无效：应为语言标签"},
        {"site:\n  delay: [1s]\n", "配置项 site.delay 的值无效：应为文本"},
        {"site:\n  backoff: often\n", "配置项 site.backoff 的值无效：应为 true 或 false"},
        {"site:\n  cookies: {a: 1}\n", "配置项 site.cookies 的值无效：应为文本"},
        {"site:\n  throttled: [[x]]\n", "配置项 site.throttled 的值无效：应为文本或文本列表"},
        {"site:\n  useragent: [a, b]\n", "配置项 site.useragent 的值无效：应为文本"},
        // Selectors of the optional keys are compiled at start-up: an unquoted value that is no selector
        // would otherwise match nothing, silently.
        {"chapter:\n  drop: h3, p[style=font-size:12px;]\n",
         "配置项 chapter.drop 的 CSS 选择器无法解析（第 22 个字符处）：h3, p[style=font-size:12px;]"},
        {"book:\n  pages: 'select >'\n", "配置项 book.pages 的 CSS 选择器无法解析（第 9 个字符处）：select >"},
        {"chapter:\n  next: a:hover\n", "配置项 chapter.next 的 CSS 选择器无法解析（第 8 个字符处）：a:hover"},
        {"book:\n  cover: '[src'\n", "配置项 book.cover 的 CSS 选择器无法解析（第 5 个字符处）：[src"},
        // Patterns, scripts and charsets, compiled by the rule compilers.
        {"chapter:\n  nexttext: '(下一页'\n", "配置项 chapter.nexttext 的正则表达式无效：(下一页（missing ): (下一页）"},
        {"chapter:\n  titleremove: '(\\d)\\1'\n",
         "配置项 chapter.titleremove 的正则表达式无效：(\\d)\\1（invalid escape sequence: \\1；RE2 不支持反向引用"},
        {"chapter:\n  remove: ['a(']\n", "配置项 chapter.remove 的正则表达式无效：a(（"},
        {"site:\n  throttled: '(unclosed'\n", "配置项 site.throttled 的正则表达式无效：(unclosed（"},
        {"chapter:\n  script: 'html = ;'\n", "配置项 chapter.script 的脚本无法编译：chapter.script"},
        {"book:\n  script: 'if ('\n", "配置项 book.script 的脚本无法编译：book.script"},
        {"site:\n  charset: latin1\n", "配置项 site.charset 的值无效：应为 auto、gbk、gb18030、big5 或 utf-8"},
        // The site settings.
        {"site:\n  delay: fast\n", "配置项 site.delay 的值无效："},
        {"site:\n  delay: 2s-1s\n", "配置项 site.delay 的值无效："},
        {"site:\n  timeout: 10s-60s\n", "配置项 site.timeout 的值无效：应为一个大于 0 的时长，如 60s"},
        {"site:\n  timeout: 0s\n", "配置项 site.timeout 的值无效：应为一个大于 0 的时长，如 60s"},
        {"site:\n  timeout: 60\n", "配置项 site.timeout 的值无效："},
        // A value that becomes a header line must not be able to start another one.
        {"site:\n  useragent: \"UA1\\r\\nX-Injected: yes\"\n", "配置项 site.useragent 的值无效：不能含控制字符"},
    };
    for (const Case& c : cases) {
        const std::string got = refusal(c.yaml);
        EXPECT_TRUE(got.starts_with(c.message)) << c.yaml << got;
        EXPECT_EQ(got.find('\n'), std::string::npos) << "one line: " << got;
    }
    EXPECT_EQ(refusal(scrapers::defaultConfigText()), "");
}

}  // namespace

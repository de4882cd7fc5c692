// Coloured console messages: the tool's own on standard output, the diagnostics added for people on
// standard error, and the fatal end.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "utils/io.h"

namespace utils {

// ANSI SGR attributes the tool uses.
enum Color : int {
    Red = 31,
    Green = 32,
    Yellow = 33,
    BrightRed = 91,
    BrightGreen = 92,
    BgBrightRed = 101,
    BgBrightGreen = 102,
};

// The value of a "%v": an error's text, or no error at all ("<nil>").
struct ErrorValue {
    bool nil = true;
    std::string text;
};
inline ErrorValue errorOf(std::string text) { return {false, std::move(text)}; }

using Arg = std::variant<std::string_view, int64_t, double, ErrorValue>;

// Decided once at start-up; off for TERM=dumb or when standard output is no terminal.
void InitColor();
bool ColorOn();
void SetColorForTesting(bool on);

// Formats "%s", "%d", "%v", "%.Nf" and "%%" over the values.
std::string format(std::string_view fmt, std::initializer_list<Arg> values);

// The start sequence, the text and the reset joined when colour is on; the text alone otherwise.
std::string colorText(int attr, std::string_view text);

// Writes one coloured message to standard output; a text with no values is written verbatim.
void printColored(std::string_view text, int attr, std::initializer_list<Arg> values = {});

inline void red(std::string_view t, std::initializer_list<Arg> v = {}) { printColored(t, Red, v); }
inline void green(std::string_view t, std::initializer_list<Arg> v = {}) { printColored(t, Green, v); }
inline void yellow(std::string_view t, std::initializer_list<Arg> v = {}) { printColored(t, Yellow, v); }
inline void brightRed(std::string_view t, std::initializer_list<Arg> v = {}) { printColored(t, BrightRed, v); }
inline void brightGreen(std::string_view t, std::initializer_list<Arg> v = {}) { printColored(t, BrightGreen, v); }

// A red message, then the end of the process with status 2: the one way a failed run ends.
[[noreturn]] void fatal(std::string_view t, std::initializer_list<Arg> v = {});

// What the tool adds for people to read (why a chapter failed, a key that is not known, a cut made by a
// limit) goes to standard error, so that standard output keeps the tool's own messages as they are.
// One write per line; coloured when standard error is a terminal and TERM is not "dumb".
void diagnose(std::string_view text, int attr, std::initializer_list<Arg> values = {});
inline void warn(std::string_view t, std::initializer_list<Arg> v = {}) { diagnose(t, Yellow, v); }
inline void complain(std::string_view t, std::initializer_list<Arg> v = {}) { diagnose(t, Red, v); }
// complain, then the end of the process with status 2.
[[noreturn]] void fail(std::string_view t, std::initializer_list<Arg> v = {});

// The tool's whole message vocabulary.
namespace msg {
inline constexpr std::string_view ConfigWriteFailed = "配置文件写入失败!";
inline constexpr std::string_view ConfigGenerated = "配置文件已生成";
inline constexpr std::string_view ConfigUnreadable = "无法读取配置文件";
inline constexpr std::string_view BadConfigValue = "配置项 %s 的值无效：%s";
inline constexpr std::string_view CookiesUnreadable = "无法读取 Cookie 文件 %s: %s";
inline constexpr std::string_view CookieLineSkipped = "Cookie 文件 %s 第 %d 行无效，已跳过：%s";
inline constexpr std::string_view UnknownKey = "%s：未知的配置项，已忽略";
inline constexpr std::string_view UnknownKeyNear = "%s：未知的配置项，是否应为 %s？";
inline constexpr std::string_view BadSelector = "配置项 %s 的 CSS 选择器无法解析（第 %d 个字符处）：%s";
inline constexpr std::string_view PageSelectorUnusable = "配置项 %s 的 CSS 选择器无法解析（第 %d 个字符处），它将什么也选不到：%s";
inline constexpr std::string_view BadScript = "配置项 %s 的脚本无法编译：%s";
inline constexpr std::string_view BadPattern = "配置项 %s 的正则表达式无效：%s（%s）";
inline constexpr std::string_view RequestBuildFailed = "\n请求构建失败";
inline constexpr std::string_view GaveUp = "\n达到最大重试次数，%d 块下载失败！";
inline constexpr std::string_view WillRetry = "\n %d 块将重新下载";
inline constexpr std::string_view ReadChunkFailed = "\n无法读取 %d 块内容! -> %s";
inline constexpr std::string_view CreateFileFailed = "\n无法创建文件 %s";
inline constexpr std::string_view CatalogueFailed = "\n无法获取章节列表 %v";
inline constexpr std::string_view NoChapterLinks = "\n目录页中没有找到章节链接，请检查 book.contentlist";
inline constexpr std::string_view LayoutHint = "mjf-layout 可以为这个网站找出布局并写出 mjf.yml：mjf-layout %s";
inline constexpr std::string_view ChapterNotCatalogue = "\n这个网址像是章节页而不是目录页，请改用列出全部章节的目录页的网址";
inline constexpr std::string_view NoChapterText = "\n所有章节都没有标题和正文，请检查 chapter.chaptername 和 chapter.content";
inline constexpr std::string_view TitleRenamed = "书名为空或以“.”开头，文件名改为 %s，请检查 book.name";
inline constexpr std::string_view NameTaken = "书名 %s 已是另一个目录页的书所用，这本书的文件改名为 %s";
inline constexpr std::string_view ChaptersMissing = "%d 章未下载（第 %s 章），再次运行将只下载这些章节";
inline constexpr std::string_view ChaptersMissingUnrecorded = "%d 章未下载（第 %s 章）；续传记录无法写入，再次运行将重新下载全部章节";
inline constexpr std::string_view LinksLeftOut = "已略去 %d 个指向其他网站或非网页的章节链接";
inline constexpr std::string_view EmptyBodies = "%d 章正文为空（第 %s 章），请检查 chapter.content";
inline constexpr std::string_view EmptyBodiesParagraphs = "（正文为 <p> 段落时请设置 chapter.text: tidy）";
inline constexpr std::string_view ExtendedQuestion = "目录的链接格式为:< %s >，使用扩展模式？[y/n]";
inline constexpr std::string_view InvalidAnswer = "无效选项，设定为false!";
inline constexpr std::string_view Downloaded = "\n下载完毕（%.1f 秒），正在生成 ...";
inline constexpr std::string_view ChunkMissing = "\n无法获取指定分块：%d";
inline constexpr std::string_view WriteFailed = "\n写入失败 %s";
inline constexpr std::string_view CleanupFailed = "清理任务失败，跳过";
inline constexpr std::string_view Finished = "生成完毕（%.1f 秒）！";
inline constexpr std::string_view BadThreads = "协程数量至少为 1，当前为 %d";
inline constexpr std::string_view CookieLinesMore = "Cookie 文件中另有 %d 行无效，已跳过";
inline constexpr std::string_view NoCookies = "Cookie 文件 %s 中没有一条可用的 Cookie，请用浏览器重新导出 cookies.txt";
inline constexpr std::string_view Reusing = "沿用 %d 章，需下载 %d 章";

// On standard error: what the tool adds for people to read.
inline constexpr std::string_view ChapterFailed = "第 %d 章下载失败（%s）：%s";
inline constexpr std::string_view MissingHint = "%d 章未下载；在 mjf.yml 中设置 resume: true，再次运行时将只下载缺少的章节";
inline constexpr std::string_view ContentMissing = "%d 章没有找到正文元素（第 %s 章），请检查 chapter.content";
inline constexpr std::string_view TitleMissing = "%d 章没有找到标题元素（第 %s 章），请检查 chapter.chaptername";
inline constexpr std::string_view RepeatedLinks =
    "目录中有 %d 个重复的章节链接（第 %s 章），可设置 book.unique: true，或让 book.contentlist 跳过最新章节一栏";
inline constexpr std::string_view EmptyValue = "%s 的值为空：以 # 开头的选择器要加引号";
inline constexpr std::string_view KeptOld = "%d 章重新下载没有成功（第 %s 章），沿用了上次下载的内容";
inline constexpr std::string_view NoBodyText = "所有章节都没有正文，没有生成书籍，请检查 chapter.content";
inline constexpr std::string_view EarlyEnd =
    "前 %d 章的第一次请求都得到 %s，没有一章成功：章节链接的拼接方式多半不对。已停止下载；请重新运行并换一个 y/n 回答，或检查 book.links";
inline constexpr std::string_view ContinuationGone = "第 %d 章的续页不存在（%s），该章只保留了此前的页面：%s";
inline constexpr std::string_view ContinuationsMore = "另有 %d 章的续页不存在，这些章只保留了此前的页面";
inline constexpr std::string_view CataloguePagesCut = "目录页超过 %d 页，其余的目录页没有读取";
inline constexpr std::string_view ChapterPagesCut = "第 %d 章超过 %d 页，其余的页面没有读取：%s";
inline constexpr std::string_view TooManyLinks = "目录中的章节链接超过 %d 个，已停止；请检查 book.contentlist 和 book.pages";
inline constexpr std::string_view RunLocked = "另一个 mjf 正在使用 %s（进程 %d），请等它结束后再运行";
inline constexpr std::string_view LockNotAFile = "锁文件 %s 不是普通文件（链接、目录或管道），无法加锁；请删除它后再运行";
inline constexpr std::string_view StateUnreadable = "续传记录 %s 无法使用（%s），本次从头下载";
inline constexpr std::string_view StateUnwritable = "续传记录 %s 无法写入（%s），本次下载的章节不会被记住，下次运行将再次下载";
inline constexpr std::string_view LongWait = "站点 %s 要求放慢（%s），等待 %d 秒后继续";
inline constexpr std::string_view ScriptFailed = "第 %d 章的页面没能读出：%s";
inline constexpr std::string_view CoverFailed = "封面未能获取（%s）：%s";
inline constexpr std::string_view CatalogueStatus = "目录页的请求得到 %s：%s";
inline constexpr std::string_view CatalogueBlocked =
    "目录页的请求得到 %s：%s；网站可能在拦截程序访问，可在浏览器中打开目录页后导出 cookies.txt，设置 site.cookies（必要时一并设置 site.useragent）";
inline constexpr std::string_view DeclaredUtf8 = "目录页的 %s 声明为 UTF-8，其内容也是有效的 UTF-8：整个网站按 UTF-8 读取";
inline constexpr std::string_view LooksUtf8 =
    "目录页没有声明字符集，内容像是 UTF-8，将按 GBK 解码；如果书中的文字是乱码，请在 mjf.yml 中设置 site.charset: auto";
}  // namespace msg

}  // namespace utils

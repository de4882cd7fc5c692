#include "cmd/layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "scrapers/config.h"
#include "scrapers/layout/catalogue.h"
#include "scrapers/layout/chapter.h"
#include "scrapers/layout/proof.h"
#include "scrapers/layout/shipped.h"
#include "scrapers/layout/text.h"
#include "scrapers/layout/yaml.h"
#include "scrapers/net/client.h"
#include "scrapers/net/site.h"
#include "scrapers/page/charset.h"
#include "scrapers/run/catalogue.h"
#include "scrapers/run/chapter.h"
#include "utils/console.h"
#include "utils/io.h"
#include "utils/pending_file.h"
#include "utils/process.h"
#include "utils/utf8.h"
#include "version.h"

namespace cmd {

namespace {

using namespace scrapers;
using namespace scrapers::layout;

constexpr std::string_view layoutUsage =
    "用法：mjf-layout [-f] <书籍主页链接>\n"
    "      mjf-layout --check <书籍主页链接>\n"
    "\n"
    "读取目录页和几个章节页，找出这个网站的布局，在这些页面上验证后写入当前目录的 mjf.yml。\n"
    "\n"
    "  -f, --force     覆盖已有的 mjf.yml\n"
    "      --check     不写文件：用当前目录的 mjf.yml 读取同样的页面，显示每个选择器选中的内容和验证结果\n"
    "  -h, --help      显示本帮助\n"
    "  -v, --version   显示版本\n";

// Chapter pages the finder may ask for, continuations and the tries of known layouts included; the
// catalogue's own pages come on top.
constexpr int maxChapterRequests = 30;
// Pages one chapter is followed over for the proof.
constexpr int maxPagesFollowed = 10;

struct Options {
    std::string url;
    bool force = false;
    bool check = false;
};

// What the finder fetched: each page once, by its page key.
class Pages {
public:
    explicit Pages(bool utf) : utf_(utf) {}

    // The page at `u`, fetched once; null when it cannot be had, or when the chapter pages' allowance is
    // spent (`chapter`).
    const FetchedPage* get(const URL& u, bool chapter) {
        const std::string key = samePageKey(u);
        if (auto it = pages_.find(key); it != pages_.end()) return it->second.get();
        if (chapter && chapterRequests_ >= maxChapterRequests) return nullptr;
        if (chapter) ++chapterRequests_;
        std::string err;
        return keep(key, client->send(requestFor(u), &err));
    }

    // A page fetched already (the catalogue, whose bytes decide the charset first), kept as `u`'s.
    const FetchedPage* keep(const URL& u, std::optional<Response> resp) { return keep(samePageKey(u), std::move(resp)); }

    int chapterRequests() const { return chapterRequests_; }
    bool charsetDiffers() const { return charsetDiffers_; }

private:
    const FetchedPage* keep(const std::string& key, std::optional<Response> resp) {
        if (!resp || resp->status != 200 || resp->readError) {
            pages_[key] = nullptr;
            return nullptr;
        }
        auto page = std::make_unique<FetchedPage>();
        page->raw = std::move(resp->body);
        page->contentType = std::move(resp->contentType);
        page->view.url = std::move(resp->url);
        // Read as a browser reads it; whether mjf needs site.charset to read it so is decided apart.
        const Charset cs = detectCharset(page->raw, page->contentType, utf_ ? Charset::Utf8 : Charset::Gbk);
        const Decoded text = decodeAs(cs, page->raw, buffer_);
        docs_.push_back(parseHTML(text.text, text.knownUtf8));
        if (!docs_.back()) return nullptr;
        page->view.doc = docs_.back().get();
        page->view.hidden = hiddenOf(*page->view.doc);
        if (cs != (utf_ ? Charset::Utf8 : Charset::Gbk)) charsetDiffers_ = true;
        return (pages_[key] = std::move(page)).get();
    }

    bool utf_;
    std::unordered_map<std::string, std::unique_ptr<FetchedPage>> pages_;
    std::vector<std::unique_ptr<Document>> docs_;
    std::string buffer_;
    int chapterRequests_ = 0;
    bool charsetDiffers_ = false;
};

// Why the finder writes no layout for the site: thrown where it sees it, said once at the top.
struct Refusal {
    std::string why;
    std::vector<std::string> found;
};

[[noreturn]] void refuse(const std::string& why, const std::vector<std::string>& found = {}) { throw Refusal{why, found}; }

int refused(const Refusal& r) {
    std::string text = "mjf-layout 无法为这个网站写出布局：" + r.why;
    for (const std::string& f : r.found) text += "\n  " + f;
    utils::complain(text);
    return 2;
}

std::optional<Options> parseArgs(const std::vector<std::string>& words, int& status) {
    Options o;
    for (const std::string& w : words) {
        if (w == "-h" || w == "--help") {
            utils::writeAll(STDOUT_FILENO, std::string(layoutUsage));
            status = 0;
            return std::nullopt;
        }
        if (w == "-v" || w == "--version") {
            utils::writeAll(STDOUT_FILENO, "mjf-layout version " + std::string(mjfVersion) + "\n");
            status = 0;
            return std::nullopt;
        }
        if (w == "-f" || w == "--force") o.force = true;
        else if (w == "--check") o.check = true;
        else if (!w.empty() && w[0] == '-') {
            utils::writeAll(STDERR_FILENO, "未知的选项：" + utils::excerpt(w) + "\n" + std::string(layoutUsage));
            status = 2;
            return std::nullopt;
        } else if (o.url.empty()) o.url = w;
        else {
            utils::writeAll(STDERR_FILENO, std::string(layoutUsage));
            status = 2;
            return std::nullopt;
        }
    }
    if (o.url.empty()) {
        utils::writeAll(STDERR_FILENO, std::string(layoutUsage));
        status = 2;
        return std::nullopt;
    }
    return o;
}

// The site settings of an mjf.yml already in the directory, for the requests: cookies, pauses, the
// User-Agent; none when there is none.
C siteSettings(std::string* existing) {
    std::string text;
    C out;
    if (!utils::readWhole("mjf.yml", text, size_t{1} << 20)) return out;
    if (existing) *existing = text;
    if (std::optional<C> read = selectorsFromYaml(text)) out.Site = read->Site;
    return out;
}

// The user's folder of layouts, one file per site host: $XDG_CONFIG_HOME/mjf/layouts, else
// ~/.config/mjf/layouts. Empty when neither is known.
std::string userLayouts() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/mjf/layouts";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.config/mjf/layouts";
    return {};
}

// The file of a host in that folder: the host's name as it is, when it is plainly one.
std::string hostFile(const URL& u) {
    const std::string host = hostName(u);
    if (host.empty() || host[0] == '.' || host.size() > 200) return {};
    for (char ch : host)
        if (!((ch >= 'a' && ch <= 'z') || utils::isDigit(ch) || ch == '.' || ch == '-')) return {};
    std::string name = host;
    if (!u.port.empty()) name += "_" + u.port;
    return name + ".yml";
}

// The catalogue's further pages, as mjf reads them: breadth first, each page once, on the first page's
// host, at most as many as mjf reads.
std::vector<const FetchedPage*> cataloguePages(Pages& pages, const FetchedPage* first, const std::string& selector) {
    std::vector<const FetchedPage*> out{first};
    if (selector.empty()) return out;
    const Selector s = compileSelector(selector);
    std::unordered_set<std::string> seen{samePageKey(first->view.url)};
    std::unordered_set<size_t> bodies{std::hash<std::string>{}(first->raw)};
    std::deque<const FetchedPage*> queue{first};
    while (!queue.empty() && out.size() < maxCataloguePages) {
        const FetchedPage* p = queue.front();
        queue.pop_front();
        for (const Node* e : selectAll(*p->view.doc, s)) {
            std::string target = attr(e, "href");
            if (target.empty()) target = attr(e, "value");
            std::optional<URL> u = linkOnSite(p->view.url, target, first->view.url);
            if (!u || !seen.insert(samePageKey(*u)).second) continue;
            const FetchedPage* next = pages.get(*u, false);
            if (!next || !bodies.insert(std::hash<std::string>{}(next->raw)).second) continue;
            out.push_back(next);
            queue.push_back(next);
        }
    }
    return out;
}

// Where a chapter goes on from one of its pages: the URL it was asked for by, and the page. Takes into
// `fetched` the key of the page it names.
using NextPage = std::function<std::optional<URL>(const URL&, const FetchedPage&, std::unordered_set<std::string>&)>;

// The chapters the proof reads: the first, one from the middle and the last, each with the pages it
// goes on in (as `next` finds them).
std::vector<ProofChapter> proofChapters(Pages& pages, const std::vector<std::string>& urls,
                                        const std::vector<std::string>& titles, const NextPage& next) {
    std::vector<ProofChapter> out;
    std::vector<size_t> picks{0};
    if (urls.size() > 2) picks.push_back(urls.size() / 2);
    if (urls.size() > 1) picks.push_back(urls.size() - 1);
    for (size_t i : picks) {
        std::optional<URL> u = parseURL(urls[i]);
        const FetchedPage* page = u ? pages.get(*u, true) : nullptr;
        if (!page) continue;
        ProofChapter c{{page}, i < titles.size() ? titles[i] : ""};
        std::unordered_set<std::string> fetched{samePageKey(*u)};
        for (int k = 1; k < maxPagesFollowed; ++k) {
            u = next(*u, *c.pages.back(), fetched);
            const FetchedPage* p = u ? pages.get(*u, true) : nullptr;
            if (!p) break;
            c.pages.push_back(p);
        }
        out.push_back(std::move(c));
    }
    return out;
}

// A chapter read as its first page alone.
const NextPage noNextPage = [](const URL&, const FetchedPage&, std::unordered_set<std::string>&) {
    return std::optional<URL>();
};

// Where mjf's `chapter.next` leads from a page: the link mjf's own reading finds on it, followed as
// the run follows it, never to a chapter of the list or a page of the catalogue (`stops`).
NextPage nextBy(const C& layout, bool utf, std::unordered_set<std::string> stops) {
    std::string err;
    std::vector<std::string> warnings;
    std::optional<ChapterRules> rules = layout.Chapter.Next.empty() ? std::nullopt : chapterRules(layout, err, warnings);
    if (!rules) return noNextPage;
    return [rules = std::move(*rules), utf, stops = std::move(stops)](const URL& asked, const FetchedPage& page,
                                                                       std::unordered_set<std::string>& fetched) {
        const std::string url = urlString(page.view.url);
        std::optional<ChapterText> read = readChapter({page.raw, page.contentType, url}, utf, rules);
        if (!read) return std::optional<URL>();
        return continuation(asked, read->next, [&stops](const std::string& key) { return stops.contains(key); }, fetched);
    };
}

std::unordered_set<std::string> keysOf(const std::vector<std::string>& urls) {
    std::unordered_set<std::string> out;
    for (const std::string& u : urls)
        if (std::optional<URL> p = parseURL(u)) out.insert(samePageKey(*p));
    return out;
}

struct Chosen {
    C layout;
    std::string text;  // the file to write
    std::string from;  // the known layout proved, or empty
    Proof proof;
    std::vector<const FetchedPage*> catalogue;
    bool extended = false;
};

// A known layout, tried as it is: proved on the pages when it gives a list at all. Where it does not
// prove out, `why` says what failed.
std::optional<Chosen> tryKnown(Pages& pages, const FetchedPage* first, const std::string& name, const std::string& text,
                               bool utf, std::vector<std::string>* why = nullptr) {
    const auto fail = [why](std::vector<std::string> reasons) -> std::optional<Chosen> {
        if (why) *why = std::move(reasons);
        return std::nullopt;
    };
    std::optional<C> layout = selectorsFromYaml(text);
    if (!layout) return fail({"文件无法读取为布局"});
    std::vector<const FetchedPage*> catalogue = cataloguePages(pages, first, layout->Book.Pages);
    for (bool extended : {false, true}) {
        if (extended && layout->Book.Links == LinkMode::Resolve) break;
        Proof list = listOf(*layout, catalogue, utf, extended);
        if (!list.problems.empty()) return fail(list.problems);
        if (list.urls.size() < 3) return fail({"只选中 " + std::to_string(list.urls.size()) + " 个章节链接"});
        std::unordered_set<std::string> stops = keysOf(list.urls);
        for (const FetchedPage* p : catalogue) stops.insert(samePageKey(p->view.url));
        std::vector<ProofChapter> chapters = proofChapters(pages, list.urls, list.titles, nextBy(*layout, utf, stops));
        if (chapters.empty()) {
            fail({"章节链接指向的页面都无法下载，如 " + list.urls.front()});
            continue;  // the links as joined lead nowhere: the other answer
        }
        Proof proof = prove(*layout, catalogue, chapters, utf, extended);
        if (!proof.problems.empty()) return fail(proof.problems);
        // A known layout that lists other chapters than the page's own list shows (a volume left out,
        // a latest block taken in) is not the site's, however its pages read.
        if (const std::optional<std::vector<std::string>> own = ownList(catalogue); own && !sameChapters(*own, proof.urls))
            return fail({"选中的 " + std::to_string(proof.urls.size()) + " 个章节与目录页上的章节列表（" +
                         std::to_string(own->size()) + " 章）不一致"});
        return Chosen{*layout, text, name, std::move(proof), catalogue, extended};
    }
    return std::nullopt;
}

// The layout found from the pages themselves.
Chosen find(Pages& pages, const FetchedPage* first, bool utf) {
    const std::string shape = chapterShape(first->view);
    const PagesDecision more = decidePages(first->view, shape);
    std::vector<const FetchedPage*> catalogue = cataloguePages(pages, first, more.selector);
    std::vector<PageView> views;
    for (const FetchedPage* p : catalogue) views.push_back(p->view);
    ListDecision list = decideChapterList(views, shape);
    if (!list.why.empty()) {
        if (looksLikeChapterPage(first->view))
            refuse("这个网址像是章节页而不是目录页，请给出列出全部章节的目录页的网址");
        refuse(list.why);
    }
    FactsDecision facts = decideFacts(first->view);
    std::map<std::string, std::string> comments;
    C layout;
    layout.Book.Name = facts.name;
    layout.Book.NameAttr = facts.nameAttr;
    layout.Book.Title = facts.title;
    comments[facts.title.empty() ? "book.name" : "book.title"] = facts.comment;
    layout.Book.ContentList = list.selector;
    comments["book.contentlist"] = list.comment;
    layout.Book.Pages = more.selector;
    comments["book.pages"] = more.comment;
    layout.Book.Unique = list.unique;
    layout.Book.Reverse = list.reverse;
    layout.Book.Links = LinkMode::Resolve;
    comments["book.links"] = "chapter links are read as a browser reads them: no question is asked";
    layout.Book.Author = facts.author;
    layout.Book.Intro = facts.intro;
    layout.Book.Cover = facts.cover;

    // The chapters read: the first, the middle and the last, and the pages each goes on in.
    std::unordered_set<std::string> chapterKeys = keysOf(list.urls), catalogueKeys;
    for (const FetchedPage* p : catalogue) catalogueKeys.insert(samePageKey(p->view.url));
    std::vector<ProofChapter> firstPages = proofChapters(pages, list.urls, list.titles, noNextPage);
    if (firstPages.empty()) refuse("章节页都无法下载", {std::to_string(list.urls.size()) + " 个章节链接，如 " + list.urls.front()});
    std::vector<ChapterSample> samples;
    for (const ProofChapter& c : firstPages) samples.push_back({c.pages.front()->view, c.linkText, {}});
    NextDecision next = decideNext(samples, chapterKeys, catalogueKeys);
    layout.Chapter.Next = next.selector;
    if (!next.text.empty()) layout.Chapter.NextText = {next.text};
    comments["chapter.next"] = next.comment;

    TitleDecision title = decideTitle(samples, facts.titleText);
    if (!title.why.empty()) refuse(title.why);
    layout.Chapter.ChapterName = title.selector;
    layout.Chapter.TitleRemove = title.remove;
    comments["chapter.chaptername"] = title.comment;
    ContentDecision content = decideContent(samples, title.selector);
    if (!content.why.empty()) refuse(content.why);
    layout.Chapter.Content = content.selector;
    layout.Chapter.Text = content.tidy ? TextMode::Tidy : TextMode::Plain;
    layout.Chapter.All = content.all;
    layout.Chapter.Drop = content.drop;
    comments["chapter.content"] = content.comment;
    comments["chapter.drop"] = content.dropComment;
    std::unordered_set<std::string> stops = chapterKeys;
    stops.insert(catalogueKeys.begin(), catalogueKeys.end());
    std::vector<ProofChapter> chapters = proofChapters(pages, list.urls, list.titles, nextBy(layout, utf, std::move(stops)));
    if (pages.charsetDiffers()) {
        layout.Site.Charset = "auto";
        comments["site.charset"] = "the pages do not all share the catalogue's charset: each page is decoded by its own";
    }
    // The junk lines, from the bodies as mjf reads them with all the rest.
    Proof reading = prove(layout, catalogue, chapters, utf, false);
    std::vector<std::string> bodies;
    for (const ChapterText& c : reading.chapters) bodies.push_back(c.body);
    RemoveDecision remove = decideRemove(bodies);
    layout.Chapter.Remove = remove.patterns;
    comments["chapter.remove"] = remove.comment;

    Proof proof = prove(layout, catalogue, chapters, utf, false);
    if (!proof.problems.empty()) refuse("找到的布局在页面上没有通过验证", proof.problems);
    const std::string header = "Written by mjf-layout " + std::string(mjfVersion) + " for " +
                               utils::excerpt(publicURL(first->view.url)) + ", from the catalogue and " +
                               std::to_string(pages.chapterRequests()) + " chapter pages it read.";
    std::string text = layoutYaml(layout, comments, header);
    if (!readsBackAs(text, layout)) refuse("写出的文件读回来与找到的布局不一致");
    return Chosen{layout, std::move(text), "", std::move(proof), std::move(catalogue), false};
}

bool writeLayout(const std::string& path, const std::string& text, std::string* err) {
    utils::PendingFile file(path);
    return file.open(err) && file.write(text, err) && file.commit(err);
}

void preview(const Chosen& chosen, const std::string& url, bool written, const std::string& savedAs = "") {
    std::string out;
    const Proof& p = chosen.proof;
    out += "书名：" + utils::excerpt(trimmed(p.title)) + "\n";
    out += "章节：" + std::to_string(p.urls.size()) + " 章";
    if (!p.titles.empty()) out += "，从“" + utils::excerpt(p.titles.front()) + "”到“" + utils::excerpt(p.titles.back()) + "”";
    out += "\n";
    if (!p.chapters.empty()) {
        out += utils::excerpt(p.chapters.front().title) + "：\n";
        size_t shown = 0;
        for (size_t at = 0; at < p.chapters.front().body.size() && shown < 3;) {
            const size_t nl = p.chapters.front().body.find('\n', at);
            std::string line = p.chapters.front().body.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
            if (!trimmed(line).empty()) {
                out += "  " + utils::excerpt(line) + "\n";
                ++shown;
            }
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
    }
    if (written) {
        out += chosen.from.empty() ? "已写入 mjf.yml（布局由页面推断" : "已写入 mjf.yml（已知的布局 " + chosen.from + " 在页面上通过验证";
        if (!savedAs.empty()) out += "；另存为 " + savedAs;
        out += "）\n";
    }
    out += "下一步：mjf " + utils::shellQuoted(url) + "\n";
    utils::writeAll(STDOUT_FILENO, out);
}

// --check: what each selector of mjf.yml picks on the catalogue and on the first chapter, then the
// proofs the finder holds its own layouts to.
int check(Pages& pages, const FetchedPage* first, const std::string& existing, bool utf, const std::string& url) {
    std::optional<C> layout = selectorsFromYaml(existing);
    if (!layout) {
        utils::complain("mjf.yml 无法读取为布局");
        return 2;
    }
    const C& l = *layout;
    std::string out = "目录页 " + utils::excerpt(publicURL(first->view.url)) + "\n";
    out += selectorMatches(first->view, "book.name", l.Book.Name, l.Book.NameAttr);
    out += selectorMatches(first->view, "book.contentlist", l.Book.ContentList);
    out += selectorMatches(first->view, "book.pages", l.Book.Pages);
    out += selectorMatches(first->view, "book.author", l.Book.Author);
    out += selectorMatches(first->view, "book.intro", l.Book.Intro);
    out += selectorMatches(first->view, "book.cover", l.Book.Cover, "src");
    const Proof list = listOf(l, cataloguePages(pages, first, l.Book.Pages), utf, false);
    out += "  读出 " + std::to_string(list.urls.size()) + " 个章节链接\n";
    if (!list.urls.empty())
        if (std::optional<URL> u = parseURL(list.urls.front()))
            if (const FetchedPage* chapter = pages.get(*u, true)) {
                out += "第一章 " + utils::excerpt(publicURL(chapter->view.url)) + "\n";
                out += selectorMatches(chapter->view, "chapter.chaptername", l.Chapter.ChapterName);
                out += selectorMatches(chapter->view, "chapter.content", l.Chapter.Content);
                out += selectorMatches(chapter->view, "chapter.drop", l.Chapter.Drop);
                out += selectorMatches(chapter->view, "chapter.next", l.Chapter.Next);
            }
    utils::writeAll(STDOUT_FILENO, out);
    std::vector<std::string> why;
    std::optional<Chosen> checked = tryKnown(pages, first, "mjf.yml", existing, utf, &why);
    if (!checked) {
        std::string text = "mjf.yml 在这些页面上没有通过验证";
        for (const std::string& w : why) text += "\n  " + w;
        utils::complain(text);
        return 2;
    }
    utils::writeAll(STDOUT_FILENO, "mjf.yml 在这些页面上通过验证\n");
    preview(*checked, url, false);
    return 0;
}

}  // namespace

int ExecuteLayout(int argc, char** argv) {
    utils::InitColor();
    int status = 2;
    std::optional<Options> options = parseArgs(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), status);
    if (!options) return status;
    std::string existing;
    static C settings;
    settings = siteSettings(&existing);
    if (!existing.empty() && !options->force && !options->check) {
        utils::complain("当前目录已有 mjf.yml；要用新找到的布局覆盖它，请加 -f");
        return 2;
    }
    if (options->check && existing.empty()) {
        utils::complain("当前目录没有 mjf.yml，无从检查");
        return 2;
    }
    c = &settings;
    InitClient();
    InitSite();

    std::optional<URL> url = parseURL(options->url);
    if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) {
        utils::complain("无法解析网址：" + utils::excerpt(options->url));
        return 2;
    }
    // The catalogue decides the charset of the run, as for mjf.
    std::string err;
    std::optional<Response> resp = client->send(requestFor(*url), &err);
    if (!resp || resp->status != 200 || resp->readError) {
        utils::complain("无法获取目录页：" + (resp ? resp->readError.value_or(statusText(resp->status)) : utils::escapeControls(err)));
        return 2;
    }
    // As for mjf: a catalogue on a public address leads to no internal one.
    client->keepPublicAfter(*resp);
    const bool utf = catalogueCharset(resp->body, resp->contentType).utf;
    Pages pages(utf);
    const FetchedPage* first = pages.keep(*url, std::move(resp));
    if (!first) {
        utils::complain("无法获取目录页");
        return 2;
    }

    if (options->check) return check(pages, first, existing, utf, options->url);

    // Known layouts first: the user's own for this host, then the ones that come with mjf.
    std::optional<Chosen> chosen;
    const std::string folder = userLayouts(), name = hostFile(first->view.url);
    if (!folder.empty() && !name.empty()) {
        std::string text;
        if (utils::readWhole(folder + "/" + name, text, size_t{1} << 20))
            chosen = tryKnown(pages, first, folder + "/" + name, text, utf);
    }
    if (!chosen) {
        for (const ShippedLayout& known : shippedLayouts()) {
            chosen = tryKnown(pages, first, "config/" + std::string(known.name), std::string(known.text), utf);
            if (chosen) break;
        }
        // A shipped layout stands where it reads the story the finder reads; where it takes in more
        // (the site's navigation or ads inside the body) or less, the layout the pages show is written.
        // The user's own layout for the host stands as it is: it may be one they mended by hand.
        try {
            Chosen own = find(pages, first, utf);
            if (!chosen || !sameStory(chosen->proof, own.proof)) chosen = std::move(own);
        } catch (const Refusal& r) {
            if (!chosen) return refused(r);
        }
    }

    if (!writeLayout("mjf.yml", chosen->text, &err)) {
        utils::complain("无法写入 mjf.yml：" + err);
        return 2;
    }
    std::string savedAs;
    if (!folder.empty() && !name.empty()) {
        std::string ignored;
        for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
            ::mkdir(folder.substr(0, at).c_str(), 0700);
        ::mkdir(folder.c_str(), 0700);
        if (writeLayout(folder + "/" + name, chosen->text, &ignored)) savedAs = folder + "/" + name;
    }
    preview(*chosen, options->url, true, savedAs);
    return 0;
}

}  // namespace cmd

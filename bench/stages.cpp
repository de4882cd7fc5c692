// Per-page CPU of each step a chapter goes through inside mjf, on one thread, over pages already in memory:
// decoding, parsing, the two selections, serialisation and cleaning. Also the HTML parser's own time
// (myhtml_parse on one reused tree), and, when built with MJF_BENCH_GUMBO, how long Debian's other HTML5
// parser (gumbo, which mjf used before) takes on the same UTF-8 text.
//
// Then the shapes of page that once cost time quadratic in their size, each as a ratio to a page of the
// same size without that shape: 100,000 nested <div>s against flat ones, and sibling selectors on a
// catalogue of 40,000 links against plainer selectors on the same page. A ratio near 1 means linear;
// the times themselves depend on the machine. The shapes run after the GBK pages, or alone with "shapes".
//
// Usage: stages BOOK_DIR COUNT gbk|utf8 [ROUNDS]
//        stages shapes [ROUNDS]
#include <myhtml/tree.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "scrapers/page/clean.h"
#include "scrapers/page/gbk.h"
#include "scrapers/page/html.h"
#include "scrapers/page/selector.h"

#ifdef MJF_BENCH_GUMBO
#include <gumbo.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Best of `rounds` runs of f, in microseconds.
template <typename F>
double bestOf(int rounds, F f) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t = Clock::now();
        f();
        best = std::min(best, since(t));
    }
    return best;
}

void shapes(int rounds) {
    std::printf("shapes of page, best of %d rounds, one thread (ratio 1 = as fast as the plain page)\n", rounds);
    size_t sink = 0;

    constexpr int kDepth = 100'000;
    std::string deep = "<html><body>";
    for (int i = 0; i < kDepth; ++i) deep += "<div>";
    deep += "x";
    // The same bytes as siblings: the tree is as big, only its depth differs.
    std::string flat = "<html><body>";
    while (flat.size() + 11 <= deep.size()) flat += "<div></div>";
    flat.append(deep.size() - flat.size(), 'x');
    const double deepUs = bestOf(rounds, [&] { sink += scrapers::parseHTML(deep, true) != nullptr; });
    const double flatUs = bestOf(rounds, [&] { sink += scrapers::parseHTML(flat, true) != nullptr; });
    std::printf("  parse %d nested <div>s vs flat <div></div>s, %zu KB each: %.1f ms vs %.1f ms, ratio %.2f\n", kDepth,
                deep.size() / 1000, deepUs / 1e3, flatUs / 1e3, deepUs / flatUs);

    // A catalogue whose list starts with a block of the latest chapters, as many sites have; the
    // chapters proper follow the second <dt>.
    constexpr int kLinks = 40'000;
    std::string catalogue = "<html><body><div id=\"info\"><h1>Shapes</h1></div><div id=\"list\"><dl><dt>Latest</dt>";
    for (int i = kLinks; i > kLinks - 12; --i) {
        catalogue += "<dd><a href=\"/book/3/" + std::to_string(i) + ".html\">Chapter " + std::to_string(i) + "</a></dd>";
    }
    catalogue += "<dt>All chapters</dt>";
    for (int i = 1; i <= kLinks; ++i) {
        catalogue += "<dd><a href=\"/book/3/" + std::to_string(i) + ".html\">Chapter " + std::to_string(i) + "</a></dd>";
    }
    catalogue += "</dl></div></body></html>";
    const std::unique_ptr<scrapers::Document> doc = scrapers::parseHTML(catalogue, true);
    const auto select = [&](const char* selector, size_t want) {
        const scrapers::Selector s = scrapers::compileSelector(selector);
        size_t got = 0;
        const double us = bestOf(rounds, [&] { got = scrapers::selectAll(*doc, s).size(); });
        if (got != want) {
            std::fprintf(stderr, "%s: %zu elements, not %zu\n", selector, got, want);
            std::exit(1);
        }
        return us;
    };
    const auto compare = [&](const char* selector, size_t want, const char* plain, size_t plainWant) {
        const double us = select(selector, want);
        const double plainUs = select(plain, plainWant);
        std::printf("  select %s vs %s, %d links: %.1f ms vs %.1f ms, ratio %.2f\n", selector, plain, kLinks, us / 1e3,
                    plainUs / 1e3, us / plainUs);
    };
    compare("dt:nth-of-type(2) ~ dd > a", kLinks, "dd > a", kLinks + 12);
    compare("#list dd > a", kLinks + 12, "dd > a", kLinks + 12);
    compare("dd:nth-child(n+1000000000)", 0, "dd", kLinks + 12);
    if (sink == 0) std::exit(1);
}

struct Stage {
    const char* name;
    double best = 1e300;  // microseconds for all pages, best round
    double round = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "shapes") {
        shapes(argc > 2 ? std::atoi(argv[2]) : 3);
        return 0;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: stages BOOK_DIR COUNT gbk|utf8 [ROUNDS] | stages shapes [ROUNDS]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const int count = std::atoi(argv[2]);
    const bool gbk = std::string(argv[3]) == "gbk";
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;

    std::vector<std::string> raw, utf8(count);
    size_t rawBytes = 0, utfBytes = 0;
    for (int i = 1; i <= count; ++i) raw.push_back(readFile(dir + "/" + std::to_string(i) + ".html"));
    for (int i = 0; i < count; ++i) {
        if (gbk) scrapers::gbkDecode(raw[i], utf8[i]);
        else utf8[i] = raw[i];
        rawBytes += raw[i].size();
        utfBytes += utf8[i].size();
    }

    const scrapers::Selector title = scrapers::compileSelector(".bookname h1");
    const scrapers::Selector content = scrapers::compileSelector("#content");
    std::vector<Stage> stages = {{"decode GBK"}, {"parseHTML"},  {"select title"}, {"select content"},
                                 {"innerHTML"},  {"cleanBody"},  {"free document"}, {"whole chapter"},
                                 {"myhtml alone"}};
    myhtml_t* myhtml = myhtml_create();
    myhtml_init(myhtml, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0);
    myhtml_tree_t* tree = myhtml_tree_create();
    myhtml_tree_init(tree, myhtml);
    size_t sink = 0;
    std::string page;
    for (int r = 0; r < rounds; ++r) {
        for (Stage& s : stages) s.round = 0;
        for (int i = 0; i < count; ++i) {
            const auto start = Clock::now();
            auto t = Clock::now();
            std::string_view text = utf8[i];
            if (gbk) {
                scrapers::gbkDecode(raw[i], page);
                text = page;
            }
            stages[0].round += since(t);
            t = Clock::now();
            // As the chapter worker does: the GBK decoder's output needs no UTF-8 check.
            std::unique_ptr<scrapers::Document> doc = scrapers::parseHTML(text, gbk);
            stages[1].round += since(t);
            t = Clock::now();
            std::string name = scrapers::text(scrapers::selectFirst(*doc, title));
            stages[2].round += since(t);
            t = Clock::now();
            const scrapers::Node* body = scrapers::selectFirst(*doc, content);
            stages[3].round += since(t);
            t = Clock::now();
            std::string html = scrapers::innerHTML(*doc, body);
            stages[4].round += since(t);
            t = Clock::now();
            std::string clean = scrapers::cleanBody(html);
            stages[5].round += since(t);
            t = Clock::now();
            doc.reset();
            stages[6].round += since(t);
            stages[7].round += since(start);
            sink += name.size() + clean.size();

            t = Clock::now();
            myhtml_parse(tree, MyENCODING_UTF_8, utf8[i].data(), utf8[i].size());
            sink += myhtml_tree_get_node_body(tree) != nullptr;
            stages[8].round += since(t);
        }
        for (Stage& s : stages) s.best = std::min(s.best, s.round);
    }

    std::printf("%d %s pages, %.1f KB each (%.1f KB as UTF-8), best of %d rounds, one thread\n", count,
                gbk ? "GBK" : "UTF-8", rawBytes / 1e3 / count, utfBytes / 1e3 / count, rounds);
    std::printf("  %-16s %9s %9s\n", "step", "us/page", "MB/s");
    for (const Stage& s : stages) {
        if (!gbk && s.name == stages[0].name) continue;
        std::printf("  %-16s %9.1f %9.1f\n", s.name, s.best / count, utfBytes / s.best);
    }

    myhtml_tree_destroy(tree);
    myhtml_destroy(myhtml);

#ifdef MJF_BENCH_GUMBO
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t = Clock::now();
        for (int i = 0; i < count; ++i) {
            GumboOptions options = kGumboDefaultOptions;
            options.max_errors = 0;
            GumboOutput* out = gumbo_parse_with_options(&options, utf8[i].data(), utf8[i].size());
            sink += out->root != nullptr;
            gumbo_destroy_output(&options, out);
        }
        best = std::min(best, since(t));
    }
    std::printf("  %-16s %9.1f %9.1f   (gumbo_parse_with_options, for comparison)\n", "gumbo alone", best / count,
                utfBytes / best);
#endif
    if (gbk) shapes(rounds);
    return sink == 0;
}

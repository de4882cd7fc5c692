// Per-page CPU of each step a chapter goes through inside mjf, on one thread, over pages already in memory:
// decoding, parsing, the two selections, serialisation and cleaning. Also the HTML parser's own time
// (myhtml_parse on one reused tree), and, when built with MJF_BENCH_GUMBO, how long Debian's other HTML5
// parser (gumbo, which mjf used before) takes on the same UTF-8 text.
//
// Usage: stages BOOK_DIR COUNT gbk|utf8 [ROUNDS]
#include <myhtml/tree.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scrapers/clean.h"
#include "scrapers/gbk.h"
#include "scrapers/html.h"
#include "scrapers/selector.h"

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

struct Stage {
    const char* name;
    double best = 1e300;  // microseconds for all pages, best round
    double round = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: stages BOOK_DIR COUNT gbk|utf8 [ROUNDS]\n");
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
    return sink == 0;
}

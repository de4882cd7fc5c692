// Per-page CPU of each step a chapter goes through inside mjf, on one thread, over pages already in memory:
// decoding, parsing, the two selections, serialisation and cleaning. Also what gumbo allocates per page, and,
// when built with MJF_BENCH_MYHTML, how long Debian's other HTML5 parser (myhtml) takes on the same UTF-8 text.
//
// Usage: stages BOOK_DIR COUNT gbk|utf8 [ROUNDS]
#include <gumbo.h>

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

#ifdef MJF_BENCH_MYHTML
#include <myhtml/api.h>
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

// Counts what gumbo asks of the allocator while parsing one page.
struct Counting {
    size_t calls = 0, bytes = 0, live = 0, peak = 0;
};

void* countedAlloc(void* userdata, size_t size) {
    auto* c = static_cast<Counting*>(userdata);
    auto* p = static_cast<size_t*>(std::malloc(size + 16));
    *p = size;
    ++c->calls;
    c->bytes += size;
    c->live += size;
    c->peak = std::max(c->peak, c->live);
    return reinterpret_cast<char*>(p) + 16;
}

void countedFree(void* userdata, void* ptr) {
    if (ptr == nullptr) return;
    auto* p = reinterpret_cast<size_t*>(static_cast<char*>(ptr) - 16);
    static_cast<Counting*>(userdata)->live -= *p;
    std::free(p);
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
                                 {"gumbo alone"}};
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
            std::unique_ptr<scrapers::Document> doc = scrapers::parseHTML(text);
            stages[1].round += since(t);
            t = Clock::now();
            std::string name = scrapers::text(scrapers::selectFirst(*doc, title));
            stages[2].round += since(t);
            t = Clock::now();
            const GumboNode* body = scrapers::selectFirst(*doc, content);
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
            GumboOptions options = kGumboDefaultOptions;
            options.max_errors = 0;
            GumboOutput* out = gumbo_parse_with_options(&options, utf8[i].data(), utf8[i].size());
            gumbo_destroy_output(&options, out);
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

    Counting total;
    size_t peakMax = 0;
    for (int i = 0; i < count; ++i) {
        Counting c;
        GumboOptions options = kGumboDefaultOptions;
        options.max_errors = 0;
        options.allocator = countedAlloc;
        options.deallocator = countedFree;
        options.userdata = &c;
        GumboOutput* out = gumbo_parse_with_options(&options, utf8[i].data(), utf8[i].size());
        const size_t tree = c.live;
        gumbo_destroy_output(&options, out);
        total.calls += c.calls;
        total.bytes += c.bytes;
        total.live += tree;
        total.peak += c.peak;
        peakMax = std::max(peakMax, c.peak);
    }
    std::printf("  gumbo allocations per page: %.0f calls, %.1f KB asked, tree %.1f KB, peak live %.1f KB (max %.1f KB)\n",
                double(total.calls) / count, total.bytes / 1e3 / count, total.live / 1e3 / count,
                total.peak / 1e3 / count, peakMax / 1e3);

#ifdef MJF_BENCH_MYHTML
    myhtml_t* myhtml = myhtml_create();
    myhtml_init(myhtml, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0);
    myhtml_tree_t* tree = myhtml_tree_create();
    myhtml_tree_init(tree, myhtml);
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const auto t = Clock::now();
        for (int i = 0; i < count; ++i) {
            myhtml_parse(tree, MyENCODING_UTF_8, utf8[i].data(), utf8[i].size());
            sink += myhtml_node_child(myhtml_tree_get_node_body(tree)) != nullptr;
        }
        best = std::min(best, since(t));
    }
    myhtml_tree_destroy(tree);
    myhtml_destroy(myhtml);
    std::printf("  %-16s %9.1f %9.1f   (myhtml_parse, one tree reused, UTF-8 input)\n", "myhtml alone", best / count,
                utfBytes / best);
#endif
    return sink == 0;
}

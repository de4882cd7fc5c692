// One compiled site script run by many worker threads at once, each on its own engine.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scrapers/script/script.h"

namespace {

TEST(ScriptThreads, OneScriptOnSixteenThreadsAtOnce) {
    std::string err;
    // Base64 of UTF-8 in the page, decoded, with a top-level const that every run declares anew.
    auto script = scrapers::compileScript(
        "const body = decodeURIComponent(escape(atob(html.match(/data-b=\"(.*?)\"/)[1])));"
        "html = `${title}|${body}|${url.split('/').pop()}`",
        "chapter.script", &err);
    ASSERT_TRUE(script) << err;

    constexpr int threads = 16, runs = 40;
    // "第一章" in UTF-8, in base64, in a page of chapter size.
    std::string page = "<div data-b=\"56ys5LiA56ug\"></div>";
    while (page.size() < 20000) page += "<p>天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。</p>\n";
    std::vector<std::vector<std::string>> got(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < runs; ++r) {
                const std::string n = std::to_string(t * runs + r);
                scrapers::ScriptValues values{page, "标题" + n, "http://127.0.0.1/book/1/" + n + ".html"};
                std::string why;
                got[t].push_back(scrapers::runScript(*script, values, &why) ? values.html : "error: " + why);
            }
        });
    }
    for (std::thread& w : workers) w.join();

    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(got[t].size(), size_t{runs});
        for (int r = 0; r < runs; ++r) {
            const std::string n = std::to_string(t * runs + r);
            EXPECT_EQ(got[t][r], "标题" + n + "|第一章|" + n + ".html") << "thread " << t << ", run " << r;
        }
    }
}

// A script stopped by the time limit on one thread leaves the others' runs alone.
TEST(ScriptThreads, ATimedOutRunDoesNotDisturbOthers) {
    std::string err;
    auto forever = scrapers::compileScript("for (;;) {}", "chapter.script", &err);
    auto quick = scrapers::compileScript("html = html.toUpperCase()", "chapter.script", &err);
    ASSERT_TRUE(forever && quick) << err;

    std::string stopped;
    std::thread looping([&] {
        scrapers::ScriptValues values{"", std::nullopt, ""};
        if (scrapers::runScript(*forever, values, &stopped)) stopped = "ran to the end";
    });
    std::vector<std::string> results;
    for (int r = 0; r < 200; ++r) {
        scrapers::ScriptValues values{"abc", std::nullopt, ""};
        std::string why;
        results.push_back(scrapers::runScript(*quick, values, &why) ? values.html : why);
    }
    looping.join();
    EXPECT_EQ(stopped, "chapter.script: time limit of 1 s CPU exceeded");
    for (const std::string& r : results) EXPECT_EQ(r, "ABC");
}

}  // namespace

// The bounds on sixteen threads at once, which share the helpers: each run that passes one fails with its
// own reason, and the honest runs between them come out whole.
TEST(ScriptThreads, BoundsOnSixteenThreads) {
    struct Case {
        const char* source;
        std::string want;
    };
    const Case cases[] = {
        {"html = html.toUpperCase()", "ABC"},
        {"const kept = []; for (;;) kept.push(new Uint8Array(1 << 24))", "chapter.script: out of memory (more than 128 MiB)"},
        {"html = 'x'.repeat(2 ** 28)", "chapter.script: the html it left is larger than 32 MiB"},
        {"html = html.match(/<p>(.*)<\\/p>/)?.[1]", "chapter.script 没有把 html 设为文本（undefined）"},
        {"Function('leaked = 1')(); html = html + typeof leaked", "abcnumber"},
    };
    std::vector<std::shared_ptr<const scrapers::Script>> scripts;
    for (const Case& c : cases) {
        std::string err;
        scripts.push_back(scrapers::compileScript(c.source, "chapter.script", &err));
        ASSERT_TRUE(scripts.back()) << err;
    }
    constexpr int threads = 16, runs = 10;
    std::vector<std::vector<std::string>> got(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < runs; ++r) {
                const size_t c = static_cast<size_t>(t + r) % std::size(cases);
                scrapers::ScriptValues values{"abc", "标题", "http://127.0.0.1/1.html"};
                std::string why;
                got[t].push_back(scrapers::runScript(*scripts[c], values, &why) ? values.html : why);
            }
        });
    }
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < threads; ++t)
        for (int r = 0; r < runs; ++r)
            EXPECT_EQ(got[t][r], cases[static_cast<size_t>(t + r) % std::size(cases)].want) << "thread " << t << ", run " << r;
}

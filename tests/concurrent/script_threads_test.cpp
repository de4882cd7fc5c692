// One compiled site script run by many worker threads at once, each on its own engine.
#include <gtest/gtest.h>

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
    EXPECT_EQ(stopped, "time limit of 1 s exceeded");
    for (const std::string& r : results) EXPECT_EQ(r, "ABC");
}

}  // namespace

// Parts that every worker thread uses at once: the cookie store and the parser.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "scrapers/net/cookies.h"
#include "scrapers/page/html.h"
#include "scrapers/page/selector.h"
#include "scrapers/page/url.h"

namespace {

using scrapers::CookieJar;
using scrapers::URL;

// Compiles the selector anew on every call, so the parsing test below runs compileSelector on all
// its threads as well as the parser. Callers keep the document in a local for as long as they use
// the returned node.
const scrapers::Node* find(const scrapers::Document& d, const char* selector) {
    return scrapers::selectFirst(d, scrapers::compileSelector(selector));
}

TEST(CookieJar, ConcurrentUse) {
    CookieJar jar;
    const URL site = *scrapers::parseURL("http://h.com/");
    constexpr int threads = 8, rounds = 200;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&jar, &site, t] {
            for (int r = 0; r < rounds; ++r) {
                // Each thread writes only its own cookie name, t0 to t7, so the lookup that
                // follows must find that name whatever the other threads store in between.
                jar.setCookies(site, {"t" + std::to_string(t) + "=" + std::to_string(r)});
                EXPECT_NE(jar.cookieHeader(site).find("t" + std::to_string(t) + "="), std::string::npos);
            }
        });
    }
    for (std::thread& w : workers) w.join();
    std::string header = jar.cookieHeader(site);
    for (int t = 0; t < threads; ++t) {
        // A thread stores its values in order, so its last one must survive: for thread 3 the
        // header has to contain "t3=199".
        std::string last = "t" + std::to_string(t) + "=" + std::to_string(rounds - 1);
        EXPECT_NE(header.find(last), std::string::npos) << header;
    }
    // 1600 calls leave 8 entries, because a cookie with the same name and site replaces the
    // earlier one.
    EXPECT_EQ(jar.entries.size(), static_cast<std::size_t>(threads));
}

// Threads parse side by side, passing spare trees between them, and get
// the trees one thread alone gets.
TEST(HtmlTest, ParsesOnManyThreadsAtOnce) {
    std::vector<std::string> pages;
    for (int i = 0; i < 24; ++i) {
        std::string page = "<title>t" + std::to_string(i) + "</title><div id=t>";
        // Page i holds i * 7 + 1 unclosed paragraphs, from 1 up to 162, so the trees differ in
        // size as well as in content.
        for (int k = 0; k <= i * 7; ++k) page += "<p class=c" + std::to_string(k % 5) + ">&nbsp;x&amp;" + std::to_string(k) + "<br>";
        page += i % 3 == 0 ? "<noscript>&amp;</b></noscript><x-" + std::to_string(i) + ">y</x-" + std::to_string(i) + ">" : "";
        pages.push_back(page + (i % 2 == 0 ? std::string(300 * 1024, 'z') : ""));
    }
    std::vector<std::string> want;
    for (const std::string& page : pages) {
        auto d = scrapers::parseHTML(page);
        ASSERT_NE(d, nullptr);
        want.push_back(scrapers::innerHTML(*d, find(*d, "#t")));
    }
    // One slot per thread, written by that thread alone and read after the joins, so the counters
    // need no lock.
    std::vector<int> wrong(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (size_t i = 0; i < pages.size(); ++i) {
                    // Shifts the start by 5 pages per thread and 1 per round. In round 0 the
                    // threads begin at pages 0, 5, 10, 15, 20, 1, 6 and 11, so large and small
                    // pages are parsed side by side.
                    const size_t k = (i + t * 5 + round) % pages.size();
                    auto d = scrapers::parseHTML(pages[k]);
                    if (d == nullptr || scrapers::innerHTML(*d, find(*d, "#t")) != want[k]) ++wrong[t];
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(8, 0));
}

}  // namespace

// The iconv decoders on many worker threads at once: each thread keeps its own converter.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "scrapers/page/charset.h"

namespace {

using scrapers::Charset;

TEST(CharsetThreads, DecodeOnEightThreadsAtOnce) {
    // Spring Dawn in GB18030 with U+20000, and Quiet Night Thought in Big5;
    // each page also holds an invalid byte and ends in half a character.
    const std::string gb =
        "\xB4\xBA\xC3\xDF\xB2\xBB\xD3\x58\x95\x32\x82\x36\xFF\xCC\x8E\xCC\x8E\xC2\x84\xCC\xE4\xF8\x42\xB4";
    const std::string big5 = "\xA7\xC9\xAB\x65\xA9\xFA\xA4\xEB\xA5\xFA\x80\xBA\xC3\xAC\x4F\xA6\x61\xA4\x57\xC1\xF7\xA4";
    std::vector<std::pair<Charset, std::string>> pages;
    for (int i = 0; i < 16; ++i) {
        std::string gbPage, big5Page;
        for (int k = 0; k <= i * 40; ++k) {
            gbPage += gb;
            big5Page += big5;
        }
        pages.emplace_back(Charset::Gb18030, gbPage);
        pages.emplace_back(Charset::Big5, big5Page);
    }
    std::vector<std::string> want;
    for (const auto& [cs, page] : pages) {
        std::string buf;
        want.emplace_back(scrapers::decodeAs(cs, page, buf).text);
    }

    constexpr int threads = 8, rounds = 20;
    std::vector<std::vector<std::string>> got(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&pages, &got, t] {
            std::string buf;  // reused, as a worker reuses its buffer from page to page
            for (int r = 0; r < rounds; ++r)
                for (std::size_t i = 0; i < pages.size(); ++i) {
                    // Threads walk the pages from different starting points, so that
                    // both encodings are being decoded at the same moment.
                    const auto& [cs, page] = pages[(i + t) % pages.size()];
                    if (r == rounds - 1) got[t].emplace_back(scrapers::decodeAs(cs, page, buf).text);
                    else scrapers::decodeAs(cs, page, buf);
                }
        });
    }
    for (std::thread& w : workers) w.join();

    for (int t = 0; t < threads; ++t) {
        ASSERT_EQ(got[t].size(), pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i)
            EXPECT_EQ(got[t][i], want[(i + t) % pages.size()]) << "thread " << t << ", page " << (i + t) % pages.size();
    }
    EXPECT_NE(want[0].find("\U00020000"), std::string::npos);
    EXPECT_NE(want[0].find("\uFFFD"), std::string::npos);
    EXPECT_NE(want[1].find("\uFFFD"), std::string::npos);
}

}  // namespace

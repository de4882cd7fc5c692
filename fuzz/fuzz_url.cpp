// URL texts through parsing, writing back, reference resolution and the chapter URL join.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scrapers/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t cut = in.find('\n');
    std::string_view first = in.substr(0, cut), second = cut == std::string_view::npos ? "" : in.substr(cut + 1);

    std::string cleaned = scrapers::cleanPath(first);
    if (scrapers::cleanPath(cleaned) != cleaned) __builtin_trap();  // cleaning is idempotent

    auto u = scrapers::parseURL(first);
    if (!u) return 0;
    (void)scrapers::requestTarget(*u);
    (void)scrapers::redactedURL(*u);
    (void)scrapers::hostName(*u);
    std::string written = scrapers::urlString(*u);
    if (!scrapers::parseURL(written)) __builtin_trap();  // what we write back, we can read
    std::string chapter = scrapers::chapterURL(*u, second);
    if (!scrapers::parseURL(chapter)) __builtin_trap();
    (void)scrapers::resolveReference(*u, second);
    return 0;
}

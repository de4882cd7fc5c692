// URL texts through parsing, writing back, reference resolution and the chapter URL join.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scrapers/page/url.h"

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
    // The chapter URL is sent as built; it must be exactly what its written form reads back as.
    scrapers::URL chapter = scrapers::chapterURL(*u, second);
    std::string chapterText = scrapers::urlString(chapter);
    auto reread = scrapers::parseURL(chapterText);
    if (!reread) __builtin_trap();
    if (scrapers::urlString(*reread) != chapterText || scrapers::requestTarget(*reread) != scrapers::requestTarget(chapter) ||
        reread->path != chapter.path || reread->host != chapter.host || reread->port != chapter.port ||
        reread->scheme != chapter.scheme || reread->hasUser != chapter.hasUser || reread->user != chapter.user ||
        reread->password != chapter.password || reread->rawQuery != chapter.rawQuery ||
        reread->hasQuery != chapter.hasQuery || reread->fragment != chapter.fragment)
        __builtin_trap();
    (void)scrapers::resolveReference(*u, second);
    return 0;
}

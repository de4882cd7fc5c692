#include "scrapers/net/site.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "scrapers/net/client.h"
#include "scrapers/config.h"
#include "scrapers/net/cookie_file.h"
#include "scrapers/net/pacing.h"
#include "utils/console.h"
#include "utils/io.h"
#include "utils/utf8.h"

namespace scrapers {

namespace {

// Far more than any browser's export, far less than a file that could take the memory.
constexpr size_t maxCookieFileBytes = size_t{16} << 20;

void loadCookies(const std::string& path, CookieJar& jar) {
    std::string text;
    errno = 0;
    if (!utils::readWhole(path, text, maxCookieFileBytes)) {
        const char* why = errno != 0 ? std::strerror(errno) : "too large";
        utils::fatal(utils::msg::CookiesUnreadable, {std::string_view(path), std::string_view(why)});
    }
    CookieFileResult loaded = loadCookieFile(text, jar);
    for (const CookieFileError& e : loaded.errors)
        utils::yellow(utils::msg::CookieLineSkipped, {std::string_view(path), static_cast<int64_t>(e.line),
                                                      std::string_view(utils::escapeControls(e.reason))});
}

}  // namespace

void InitSite() {
    const Site& site = c->Site;
    if (!site.UserAgent.empty()) client->userAgent = site.UserAgent;
    if (!site.Delay.empty()) {
        std::string why;
        std::optional<DelayRange> delay = parseDelay(site.Delay, &why);
        if (!delay) utils::fatal(utils::msg::BadConfigValue, {std::string_view("site.delay"), std::string_view(why)});
        client->pacer = std::make_unique<Pacer>(*delay);
    }
    if (site.Backoff) client->backoff = std::make_unique<Backoff>();
    if (!site.Cookies.empty()) loadCookies(site.Cookies, client->jar);
}

}  // namespace scrapers

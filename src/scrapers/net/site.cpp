#include "scrapers/net/site.h"

#include <memory>

#include "scrapers/config.h"
#include "scrapers/net/client.h"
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
    const std::string shownPath = utils::excerpt(path);
    std::string text, why;
    if (!utils::readWhole(path, text, maxCookieFileBytes, &why))
        utils::fatal(utils::msg::CookiesUnreadable, {std::string_view(shownPath), std::string_view(why)});
    CookieFileResult loaded = loadCookieFile(text, jar);
    for (const CookieFileError& e : loaded.errors)
        utils::yellow(utils::msg::CookieLineSkipped,
                      {std::string_view(shownPath), static_cast<int64_t>(e.line), std::string_view(e.reason)});
    if (loaded.moreErrors > 0) utils::yellow(utils::msg::CookieLinesMore, {loaded.moreErrors});
    // A file that gives not one cookie is the wrong file, or an old one: the run would go without them.
    if (loaded.added == 0) utils::fatal(utils::msg::NoCookies, {std::string_view(shownPath)});
}

}  // namespace

void InitSite() {
    const Site& site = c->Site;
    // A User-Agent that could end its header line and start another is refused.
    if (utils::hasControl(site.UserAgent))
        utils::fatal(utils::msg::BadConfigValue, {std::string_view("site.useragent"), std::string_view("不能含控制字符")});
    if (!site.UserAgent.empty()) client->userAgent = site.UserAgent;
    if (!site.Delay.empty()) {
        std::string why;
        std::optional<DelayRange> delay = parseDelay(site.Delay, &why);
        if (!delay) utils::fatal(utils::msg::BadConfigValue, {std::string_view("site.delay"), std::string_view(why)});
        client->pacer = std::make_unique<Pacer>(*delay);
    }
    if (!site.Timeout.empty()) {
        std::string why;
        std::optional<std::chrono::milliseconds> limit = parseTimeout(site.Timeout, &why);
        if (!limit) utils::fatal(utils::msg::BadConfigValue, {std::string_view("site.timeout"), std::string_view(why)});
        client->timeout = *limit;
    }
    if (site.Backoff) {
        client->backoff = std::make_unique<Backoff>();
        client->backoff->onLongWait = [](const std::string& host, std::string_view why, std::chrono::milliseconds length) {
            const auto seconds = std::chrono::ceil<std::chrono::seconds>(length).count();
            utils::warn(utils::msg::LongWait,
                        {std::string_view(utils::excerpt(host)), why, static_cast<int64_t>(seconds)});
        };
    }
    if (!site.Cookies.empty()) loadCookies(site.Cookies, client->jar);
}

}  // namespace scrapers

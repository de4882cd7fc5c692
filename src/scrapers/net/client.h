// The one HTTP client of the process, requests, and what reaches the site.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "scrapers/net/cookies.h"
#include "scrapers/net/pacing.h"
#include "scrapers/page/url.h"

namespace scrapers {

inline constexpr std::string_view browserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/88.0.4324.96 Safari/537.36 Edg/88.0.705.53";

// The limit of one exchange: the send, every redirect and the reading of the final body.
inline constexpr std::chrono::milliseconds timeout{30000};

// The most one answer's body may hold, as received and once inflated. A chapter page is tens of
// kilobytes and the longest catalogues a few megabytes; past this the read fails.
inline constexpr size_t maxBodyBytes = size_t{32} << 20;

// Requests one page may take: the first and at most nine redirects.
inline constexpr int maxRequestsPerPage = 10;

// A GET request ready to send: the parsed URL and the browser User-Agent.
struct Request {
    URL url;
    std::string userAgent;
};

struct Response {
    URL url;         // the final URL, after the redirects followed
    std::string ip;  // the address the final answer came from; empty through a proxy
    long status = 0;
    std::string body;                      // plain, gzip already undone
    std::optional<std::string> readError;  // the body could not be read to its end
    int httpVersion = 0;                   // the HTTP version the final answer came in, 1 or 2
    std::string contentType;               // the final answer's Content-Type, as sent
    std::string retryAfterHeader;          // its Retry-After, as sent
    // With backoff on, for a 429 or 503 answer: how long the site asked us (or we chose) to wait.
    std::optional<std::chrono::milliseconds> throttleWait;
};

struct Client {
    CookieJar jar;
    // The exchange limit in force: site.timeout, or the usual one.
    std::chrono::milliseconds timeout = scrapers::timeout;
    // Set once the catalogue came from a public address: from then on no request may reach a loopback,
    // private or link-local one, so that a page on the internet cannot make the reader's machine ask its
    // own services or its network's. Not for requests through a proxy, which resolves the names itself.
    std::atomic<bool> publicOnly{false};
    // The catalogue's answer decides that: public only when it came from a public address.
    void keepPublicAfter(const Response& catalogue);
    std::string userAgent{browserUserAgent};
    // Manners towards the site, as mjf.yml asks: spaced request starts, waits after 429 and 503.
    std::unique_ptr<Pacer> pacer;
    std::unique_ptr<Backoff> backoff;

    // Sends `rq`, following redirects, after the pause and the host's wait the site settings ask for.
    // nullopt with `err` set when no usable response came; `cause`, when given, then holds the reason
    // alone, without the request it came from.
    std::optional<Response> send(const Request& rq, std::string* err, std::string* cause = nullptr);

private:
    std::optional<Response> exchange(const Request& rq, std::string* err, std::string& cause);
};

// Created at start-up, used by the run and every worker at once.
extern Client* client;

void InitClient();

// An address a page on the internet must not make us reach: loopback, private (RFC 1918, unique
// local, shared address space), link-local, unspecified, multicast or reserved; an IPv4-mapped IPv6
// address as its IPv4 one. Text that is no address counts as such too.
bool isInternalAddress(std::string_view ip);

// "HTTP 404 Not Found": a status with its reason phrase, as people read it.
std::string statusText(long status);

// The GET request for a parsed URL, as every page of the run is asked for, with the client's User-Agent.
Request requestFor(URL url);

}  // namespace scrapers

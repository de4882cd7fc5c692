#include "scrapers/net/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <semaphore>
#include <vector>

#include "scrapers/net/proxy.h"
#include "utils/utf8.h"

namespace scrapers {

Client* client = nullptr;

namespace {

// Locks for what the per-thread handles share: name resolution and TLS sessions.
std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
CURLSH* share = nullptr;

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { shareLocks[data].lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { shareLocks[data].unlock(); }

// What libcurl is handed: scheme, host, port and target; credentials travel as our own header.
std::string transportURL(const URL& u) {
    std::string out = u.scheme + "://" + u.host;
    if (!u.port.empty()) out += ":" + u.port;
    std::string target = requestTarget(u);
    // libcurl refuses raw spaces and other bytes a lenient URL text may carry in its query.
    for (unsigned char ch : target) {
        if (unsafeInURL(ch)) appendPercentEscape(out, ch);
        else out += static_cast<char>(ch);
    }
    return out;
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Bodies past this size take one of a few places before they grow further, so that sixteen workers
// meeting sixteen bombs hold a few large bodies at once, not sixteen.
constexpr size_t largeBodyBytes = size_t{2} << 20;
constexpr std::ptrdiff_t largeBodyPlaces = 2;

std::counting_semaphore<largeBodyPlaces> largeBodies{largeBodyPlaces};

// The body as it arrives: kept as it is, or inflated on the way (gzip, and deflate, which zlib also
// undoes); never more than maxBodyBytes received or made, so a small bomb cannot take the memory.
class BodyReader {
public:
    explicit BodyReader(std::string* out) : out_(out) {}
    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;
    ~BodyReader() {
        if (zStarted_) inflateEnd(&z_);
        if (large_) largeBodies.release();
    }

    // False, with error() set, when the transfer is to stop.
    bool feed(std::string_view contentEncoding, const char* data, size_t n) {
        if (!started_ && !start(contentEncoding)) return false;
        received_ += n;
        if (received_ > maxBodyBytes) return fail("body larger than " + limitText());
        if (coding_ == Coding::Identity) {
            growing(n);
            out_->append(data, n);
            return true;
        }
        return inflateSome(data, n);
    }

    // After the whole transfer: nullopt when the body is complete, else what is wrong with it.
    std::optional<std::string> finish() {
        if (error_) return error_;
        if (coding_ == Coding::Identity) return std::nullopt;
        // A compressed body that never began, or stopped before its end, was cut short.
        if (!ended_) return std::string("unexpected EOF");
        return std::nullopt;
    }

    const std::optional<std::string>& error() const { return error_; }
    void expect(std::string_view contentEncoding) { start(contentEncoding); }

private:
    enum class Coding { Identity, Gzip, Deflate };

    static std::string limitText() { return std::to_string(maxBodyBytes >> 20) + " MiB"; }

    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }

    bool start(std::string_view encoding) {
        if (started_) return !error_;
        started_ = true;
        if (encoding.empty() || utils::equalsIgnoringASCIICase(encoding, "identity")) {
            coding_ = Coding::Identity;
        } else if (utils::equalsIgnoringASCIICase(encoding, "gzip") || utils::equalsIgnoringASCIICase(encoding, "x-gzip")) {
            coding_ = Coding::Gzip;
        } else if (utils::equalsIgnoringASCIICase(encoding, "deflate")) {
            coding_ = Coding::Deflate;
        } else {
            // Bytes in a coding we cannot undo must never be taken for the page's text.
            return fail("unsupported Content-Encoding \"" + std::string(encoding) + "\"");
        }
        return true;
    }

    bool inflateSome(const char* data, size_t n) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z_.avail_in = static_cast<uInt>(n);
        while (z_.avail_in > 0) {
            if (!zStarted_) {
                // "deflate" is meant to be zlib-wrapped; some servers send it raw.
                int bits = 16 + MAX_WBITS;
                if (coding_ == Coding::Deflate) {
                    const auto b0 = static_cast<unsigned char>(data[0]);
                    bits = (b0 & 0x0F) == 8 ? MAX_WBITS : -MAX_WBITS;
                }
                if (inflateInit2(&z_, bits) != Z_OK) return fail("gzip: cannot start decoding");
                zStarted_ = true;
            } else if (ended_) {
                if (coding_ == Coding::Deflate) return true;  // what follows the stream is not part of it
                inflateReset(&z_);                            // another gzip member follows
                ended_ = false;
            }
            char chunk[65536];
            z_.next_out = reinterpret_cast<Bytef*>(chunk);
            z_.avail_out = sizeof chunk;
            int rc = inflate(&z_, Z_NO_FLUSH);
            growing(sizeof chunk - z_.avail_out);
            out_->append(chunk, sizeof chunk - z_.avail_out);
            if (out_->size() > maxBodyBytes) return fail("body larger than " + limitText() + " when inflated");
            if (rc == Z_STREAM_END) {
                ended_ = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return fail(coding_ == Coding::Gzip ? "gzip: invalid data" : "deflate: invalid data");
            }
        }
        return true;
    }

    // Waits for a place before the body first grows past largeBodyBytes.
    void growing(size_t more) {
        if (!large_ && out_->size() + more > largeBodyBytes) {
            largeBodies.acquire();
            large_ = true;
            // One mapping for the most it may hold: untouched pages cost nothing, and growing it never
            // holds an old and a new copy at once.
            out_->reserve(maxBodyBytes + 65536);
        }
    }

    std::string* out_;
    bool large_ = false;
    Coding coding_ = Coding::Identity;
    bool started_ = false;
    z_stream z_{};
    bool zStarted_ = false;
    bool ended_ = false;
    size_t received_ = 0;
    std::optional<std::string> error_;
};

// One hop's answer as the header and write callbacks see it.
struct Hop {
    long status = 0;
    bool headersDone = false;
    std::string location;
    std::string contentEncoding;
    std::string contentType;
    std::string retryAfter;
    std::vector<std::string> setCookies;
    BodyReader* body = nullptr;
};

size_t onHeader(char* data, size_t size, size_t n, void* userp) {
    auto* hop = static_cast<Hop*>(userp);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim 1xx answer, or the final one, starts afresh.
        hop->status = 0;
        hop->headersDone = false;
        hop->location.clear();
        hop->contentEncoding.clear();
        hop->contentType.clear();
        hop->retryAfter.clear();
        hop->setCookies.clear();
        size_t sp = line.find(' ');
        if (sp != std::string_view::npos) hop->status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        return size * n;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
        if (hop->status >= 200) hop->headersDone = true;
        return size * n;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    std::string name = utils::lowerASCII(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (name == "location" && hop->location.empty()) hop->location = value;
    else if (name == "set-cookie") hop->setCookies.emplace_back(value);
    else if (name == "content-encoding") hop->contentEncoding = value;
    else if (name == "content-type") hop->contentType = value;
    else if (name == "retry-after") hop->retryAfter = value;
    return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* userp) {
    auto* hop = static_cast<Hop*>(userp);
    // Returning less than was handed over stops the transfer.
    if (hop->body && !hop->body->feed(hop->contentEncoding, data, size * n)) return 0;
    return size * n;
}

// One easy handle per thread, kept for the thread's life so its connections are reused.
struct ThreadHandle {
    CURL* h = nullptr;
    // libcurl's own certificate locations; setting ours replaces them, so they are restored by value.
    std::string defaultCaFile, defaultCaDir;
    ~ThreadHandle() {
        if (h) curl_easy_cleanup(h);
    }
};

ThreadHandle& threadHandle() {
    thread_local ThreadHandle th;
    if (!th.h) {
        th.h = curl_easy_init();
        char* path = nullptr;
        if (curl_easy_getinfo(th.h, CURLINFO_CAINFO, &path) == CURLE_OK && path) th.defaultCaFile = path;
        path = nullptr;
        if (curl_easy_getinfo(th.h, CURLINFO_CAPATH, &path) == CURLE_OK && path) th.defaultCaDir = path;
        curl_easy_setopt(th.h, CURLOPT_SHARE, share);
        curl_easy_setopt(th.h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(th.h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(th.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(th.h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(th.h, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(th.h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        // gzip is asked for in our own header list and undone by us, so that a body cut short is an error.
        curl_easy_setopt(th.h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(th.h, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(th.h, CURLOPT_TCP_KEEPIDLE, 30L);
        curl_easy_setopt(th.h, CURLOPT_TCP_KEEPINTVL, 30L);
        curl_easy_setopt(th.h, CURLOPT_MAXCONNECTS, 2L);
        curl_easy_setopt(th.h, CURLOPT_MAXAGE_CONN, 90L);
        curl_easy_setopt(th.h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(th.h, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(th.h, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(th.h, CURLOPT_WRITEFUNCTION, onBody);
        // Which hosts bypass the proxy is decided by us, from variables read once.
        curl_easy_setopt(th.h, CURLOPT_NOPROXY, "");
    }
    return th;
}

struct SList {
    curl_slist* list = nullptr;
    void add(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
    ~SList() { curl_slist_free_all(list); }
};

std::string sendError(const URL& u, const std::string& cause) {
    return "Get \"" + utils::excerpt(redactedURL(u)) + "\": " + cause;
}

}  // namespace

void InitClient() {
    // Large bodies, from their own mappings, go back to the system when freed; by default glibc raises
    // this threshold after the first large free, and then keeps freed bodies in every thread's arena.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(largeBodyBytes));
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    static Client theClient;
    client = &theClient;
}

std::string statusText(long status) {
    static const std::pair<long, std::string_view> reasons[] = {
        {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
        {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
        {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
        {412, "Precondition Failed"}, {413, "Content Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
        {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
        {422, "Unprocessable Content"}, {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
        {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
        {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {204, "No Content"}, {206, "Partial Content"},
        {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"},
        {308, "Permanent Redirect"}};
    std::string out = "HTTP " + std::to_string(status);
    for (const auto& [code, reason] : reasons)
        if (code == status) return out + " " + std::string(reason);
    return out;
}

Request requestFor(URL url) {
    return Request{std::move(url), client ? client->userAgent : std::string(browserUserAgent)};
}

namespace {

// The header lines of one hop, in the order a browser sends them.
SList hopHeaders(const Request& rq, const URL& current, const std::optional<URL>& previous,
                 const std::string& authorization, const std::string& originHost, CookieJar& jar) {
    SList headers;
    headers.add("User-Agent: " + rq.userAgent);
    // Credentials from the URL go only to the host they were written for.
    if (!authorization.empty() && current.host + ":" + current.port == originHost)
        headers.add("Authorization: " + authorization);
    std::string cookies = jar.cookieHeader(current);
    if (!cookies.empty()) headers.add("Cookie: " + cookies);
    if (previous && !(previous->scheme == "https" && current.scheme == "http")) {
        URL ref = *previous;
        ref.hasUser = ref.hasPassword = false;
        ref.user.clear();
        ref.password.clear();
        ref.hasFragment = false;
        ref.fragment.clear();
        headers.add("Referer: " + urlString(ref));
    }
    headers.add("Accept-Encoding: gzip");
    headers.add("Accept:");
    return headers;
}

// Called once a connection is made, before the request goes: refuses an internal address when only
// public ones may be reached.
struct AddressCheck {
    bool publicOnly = false;
    std::string refused;  // the address refused
};

int checkAddress(void* data, char* ip, char*, int, int) {
    auto* check = static_cast<AddressCheck*>(data);
    if (!check->publicOnly || !isInternalAddress(ip)) return CURL_PREREQFUNC_OK;
    check->refused = ip;
    return CURL_PREREQFUNC_ABORT;
}

// One request and its answer on this thread's handle, within `remaining`.
CURLcode performHop(ThreadHandle& th, const URL& current, const SList& headers, std::chrono::milliseconds remaining,
                    bool publicOnly, Hop& hop, std::string& cause) {
    CURL* h = th.h;
    const Environment& env = environment();
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::string target = transportURL(current);
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(remaining, timeout).count()));
    std::string proxy = proxyFor(current);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    const std::string& caFile = env.caFile.empty() ? th.defaultCaFile : env.caFile;
    const std::string& caDir = env.caDir.empty() ? th.defaultCaDir : env.caDir;
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile.empty() ? nullptr : caFile.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, caDir.empty() ? nullptr : caDir.c_str());
    AddressCheck check{publicOnly && proxy.empty(), {}};
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, check.publicOnly ? checkAddress : nullptr);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &check);
    CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, nullptr);
    cause = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (!check.refused.empty())
        cause = "refused to connect to the internal address " + check.refused + " (the catalogue is on a public one)";
    return rc;
}

// The final answer of the exchange: its status, HTTP version, and a body read to its end or the reason it was not.
Response finalAnswer(CURL* h, const Hop& hop, BodyReader& reader, CURLcode rc, std::string cause, std::string body) {
    Response resp;
    char* ip = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip) resp.ip = ip;
    resp.status = hop.status;
    resp.body = std::move(body);
    resp.contentType = hop.contentType;
    resp.retryAfterHeader = hop.retryAfter;
    long version = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
    resp.httpVersion = version == CURL_HTTP_VERSION_2_0 ? 2 : 1;
    if (reader.error()) {
        resp.readError = reader.error();
    } else if (rc != CURLE_OK) {
        if (rc == CURLE_OPERATION_TIMEDOUT) cause += " (Client.Timeout or context cancellation while reading body)";
        resp.readError = cause;
    } else {
        reader.expect(hop.contentEncoding);
        resp.readError = reader.finish();
    }
    // A body refused for its size gives its memory back now, not when the caller is done.
    if (resp.readError) std::string().swap(resp.body);
    return resp;
}

}  // namespace

std::optional<Response> Client::send(const Request& rq, std::string* err, std::string* cause) {
    const std::string host = hostName(rq.url);
    // The waits come before the exchange's own time limit starts.
    if (backoff) backoff->waitForHost(host);
    if (pacer) pacer->waitTurn();
    std::string why;
    std::optional<Response> resp = exchange(rq, err, why);
    if (!resp && cause) *cause = std::move(why);
    if (backoff && resp) {
        if (resp->status == 429 || resp->status == 503) {
            std::optional<std::chrono::milliseconds> asked;
            if (auto s = parseRetryAfter(resp->retryAfterHeader)) asked = *s;
            resp->throttleWait = backoff->onThrottled(host, asked, Backoff::Clock::now(), statusText(resp->status));
        } else {
            backoff->onSuccess(host);
        }
    }
    return resp;
}

std::optional<Response> Client::exchange(const Request& rq, std::string* err, std::string& cause) {
    auto fail = [&](const URL& u, std::string why) {
        *err = sendError(u, why);
        cause = std::move(why);
        return std::nullopt;
    };
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + timeout;
    ThreadHandle& th = threadHandle();
    URL current = rq.url;
    const std::string originHost = current.host + ":" + current.port;
    std::string authorization;
    if (current.hasUser) authorization = "Basic " + utils::base64(current.user + ":" + current.password);
    std::optional<URL> previous;

    for (int request = 1;; ++request) {
        if (current.scheme != "http" && current.scheme != "https") {
            return fail(current, "unsupported protocol scheme \"" + utils::excerpt(current.scheme) + "\"");
        }
        if (current.host.empty()) {
            return fail(current, "no Host in request URL");
        }
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (remaining.count() <= 0) {
            return fail(current, "time limit exceeded (Client.Timeout exceeded while awaiting headers)");
        }

        SList headers = hopHeaders(rq, current, previous, authorization, originHost, jar);
        Hop hop;
        std::string body;
        BodyReader reader(&body);
        hop.body = &reader;
        std::string why;
        CURLcode rc = performHop(th, current, headers, remaining, publicOnly, hop, why);
        if (hop.headersDone) jar.setCookies(current, hop.setCookies);

        if (hop.headersDone && isRedirect(hop.status) && !hop.location.empty()) {
            auto next = resolveReference(current, hop.location);
            if (!next) {
                return fail(current, "failed to parse Location header \"" + utils::excerpt(hop.location) + "\"");
            }
            if (request >= maxRequestsPerPage) {
                return fail(*next, "stopped after " + std::to_string(maxRequestsPerPage) + " redirects");
            }
            previous = std::move(current);
            current = std::move(*next);
            continue;
        }
        if (!hop.headersDone) {
            if (rc == CURLE_OPERATION_TIMEDOUT) why += " (Client.Timeout exceeded while awaiting headers)";
            return fail(current, rc == CURLE_OK ? "empty answer" : why);
        }
        Response resp = finalAnswer(th.h, hop, reader, rc, std::move(why), std::move(body));
        if (!proxyFor(current).empty()) resp.ip.clear();
        resp.url = std::move(current);
        return resp;
    }
}

void Client::keepPublicAfter(const Response& catalogue) {
    if (!catalogue.ip.empty() && !isInternalAddress(catalogue.ip)) publicOnly = true;
}

bool isInternalAddress(std::string_view text) {
    const std::string ip(text);
    unsigned char a[16];
    if (inet_pton(AF_INET, ip.c_str(), a) == 1) {
        const auto in = [&](unsigned char first, unsigned char mask, unsigned char second = 0, unsigned char mask2 = 0) {
            return (a[0] & mask) == first && (a[1] & mask2) == second;
        };
        return in(0, 0xFF) || in(10, 0xFF) || in(100, 0xFF, 64, 0xC0) || in(127, 0xFF) || in(169, 0xFF, 254, 0xFF) ||
               in(172, 0xFF, 16, 0xF0) || in(192, 0xFF, 168, 0xFF) || in(198, 0xFF, 18, 0xFE) || in(224, 0xE0) ||
               (a[0] == 192 && a[1] == 0 && a[2] == 0);
    }
    if (inet_pton(AF_INET6, ip.c_str(), a) != 1) return true;
    const bool mapped = std::all_of(a, a + 10, [](unsigned char b) { return b == 0; }) && a[10] == 0xFF && a[11] == 0xFF;
    if (mapped) {
        char v4[INET_ADDRSTRLEN];
        return !inet_ntop(AF_INET, a + 12, v4, sizeof v4) || isInternalAddress(v4);
    }
    const bool zeroPrefix = std::all_of(a, a + 15, [](unsigned char b) { return b == 0; });
    return (zeroPrefix && (a[15] == 0 || a[15] == 1)) || (a[0] & 0xFE) == 0xFC || (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) ||
           a[0] == 0xFF;
}

}  // namespace scrapers

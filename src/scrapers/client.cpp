/*
 * Fetches pages over HTTP and HTTPS with libcurl, following redirects itself so that cookies,
 * Referer and credentials are chosen anew for each hop. InitClient must run first, because it
 * makes the share that threadHandle attaches to new handles. Client::send then loops: hopHeaders
 * builds the header list, performHop runs the transfer while the callbacks fill a Hop, and the
 * result either starts another turn as a redirect or goes to finalAnswer. One deadline covers the
 * whole chain. A final answer whose body fails is still a Response, with readError set; earlier
 * failures give nullopt and an error text.
 */
#include "scrapers/client.h"

#include <curl/curl.h>
#include <zlib.h>

#include <strings.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "scrapers/proxy.h"
#include "utils/utf8.h"

namespace scrapers {

// Null until InitClient has run.
Client* client = nullptr;

namespace {

// Locks for what the per-thread handles share: name resolution and TLS sessions.
std::array<std::mutex, CURL_LOCK_DATA_LAST> shareLocks;
// Attached to a handle only when that handle is created, so it must be set before any thread first
// sends.
CURLSH* share = nullptr;

// Each kind of shared data has its own mutex, so a DNS lookup does not wait for a TLS session. The
// access mode is ignored: readers lock exclusively too.
void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { shareLocks[data].lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { shareLocks[data].unlock(); }

// Takes three bytes as 24 bits and writes four 6-bit digits, highest first: "a:b" becomes "YTpi".
// One or two bytes left over are padded with "=", so "a" becomes "YQ==".
std::string base64(std::string_view in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, which would wrap around for inputs shorter
    // than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8) | uint8_t(in[i + 2]);
        for (int k = 3; k >= 0; --k) out += table[(v >> (6 * k)) & 63];
    }
    if (i + 1 == in.size()) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t v = (uint32_t(uint8_t(in[i])) << 16) | (uint32_t(uint8_t(in[i + 1])) << 8);
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// What libcurl is handed: scheme, host, port and target; credentials travel as our own header.
std::string transportURL(const URL& u) {
    std::string out = u.scheme + "://" + u.host;
    if (!u.port.empty()) out += ":" + u.port;
    std::string target = requestTarget(u);
    // libcurl refuses raw spaces and other bytes a lenient URL text may carry in its query.
    for (unsigned char ch : target) {
        // Only bytes that cannot stand in a URL are escaped: a space becomes "%20" and the byte
        // 0xE4 becomes "%E4". "%" is passed through, so escapes already in the target are not
        // encoded twice.
        if (ch <= 0x20 || ch >= 0x7F || ch == '"' || ch == '<' || ch == '>' || ch == '\\' || ch == '^' ||
            ch == '`' || ch == '{' || ch == '|' || ch == '}') {
            out += '%';
            out += utils::upperHexDigits[ch >> 4];
            out += utils::upperHexDigits[ch & 15];
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One hop's answer as the header and write callbacks see it.
struct Hop {
    // Stays 0 until a status line has been read.
    long status = 0;
    // Set at the blank line that ends a header block with status 200 or above; send uses it to
    // tell a missing answer from one whose body failed.
    bool headersDone = false;
    std::string location;
    std::string contentEncoding;
    std::vector<std::string> setCookies;
    // Belongs to the caller and must outlive the transfer; when null, the received bytes are
    // dropped.
    std::string* body = nullptr;
};

// libcurl calls this once per header line, status and blank lines included. The data is not
// null-terminated, hence the string_view with a length. Returning anything but size * n would make
// libcurl abort the transfer.
size_t onHeader(char* data, size_t size, size_t n, void* userp) {
    auto* hop = static_cast<Hop*>(userp);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim 1xx answer, or the final one, starts afresh.
        hop->status = 0;
        hop->headersDone = false;
        hop->location.clear();
        hop->contentEncoding.clear();
        hop->setCookies.clear();
        size_t sp = line.find(' ');
        // Takes the three characters after the first space, so "HTTP/1.1 200 OK" and "HTTP/2 200"
        // both give 200.
        if (sp != std::string_view::npos) hop->status = std::atol(std::string(line.substr(sp + 1, 3)).c_str());
        return size * n;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
        // The blank line after an interim 1xx answer does not count, because the final status line
        // is still to come.
        if (hop->status >= 200) hop->headersDone = true;
        return size * n;
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return size * n;
    // Header names are case-insensitive, and HTTP/2 sends them in lower case.
    std::string name = utils::lowerASCII(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // The first non-empty Location wins, each Set-Cookie is kept, and a later Content-Encoding
    // replaces an earlier one.
    if (name == "location" && hop->location.empty()) hop->location = value;
    else if (name == "set-cookie") hop->setCookies.emplace_back(value);
    else if (name == "content-encoding") hop->contentEncoding = value;
    return size * n;
}

// May be called many times for one body, so it appends.
size_t onBody(char* data, size_t size, size_t n, void* userp) {
    auto* hop = static_cast<Hop*>(userp);
    if (hop->body) hop->body->append(data, size * n);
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

// The first call on a thread creates the handle and sets the options that hold for its whole life;
// performHop sets those that change with each request. The handle must stay on its own thread, as
// libcurl does not allow one to be used by two threads at once.
ThreadHandle& threadHandle() {
    thread_local ThreadHandle th;
    if (!th.h) {
        th.h = curl_easy_init();
        // Read before performHop can overwrite them. libcurl owns the string behind the pointer,
        // so it is copied.
        char* path = nullptr;
        if (curl_easy_getinfo(th.h, CURLINFO_CAINFO, &path) == CURLE_OK && path) th.defaultCaFile = path;
        path = nullptr;
        if (curl_easy_getinfo(th.h, CURLINFO_CAPATH, &path) == CURLE_OK && path) th.defaultCaDir = path;
        curl_easy_setopt(th.h, CURLOPT_SHARE, share);
        // Keeps libcurl from using signals for its timeouts, which is needed in a program with
        // several threads.
        curl_easy_setopt(th.h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(th.h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(th.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        // Redirects are left to Client::send, which must store cookies and rebuild the headers
        // between hops.
        curl_easy_setopt(th.h, CURLOPT_FOLLOWLOCATION, 0L);
        // Stops libcurl from folding "/../" and "/./" in the path, so the target goes out as
        // transportURL wrote it.
        curl_easy_setopt(th.h, CURLOPT_PATH_AS_IS, 1L);
        // Offers HTTP/2 over TLS only; plain http stays on HTTP/1.1.
        curl_easy_setopt(th.h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        // gzip is asked for in our own header list and undone by us, so that a body cut short is an error.
        curl_easy_setopt(th.h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
        curl_easy_setopt(th.h, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(th.h, CURLOPT_TCP_KEEPIDLE, 30L);
        curl_easy_setopt(th.h, CURLOPT_TCP_KEEPINTVL, 30L);
        curl_easy_setopt(th.h, CURLOPT_MAXCONNECTS, 2L);
        // A connection idle for more than 90 seconds is not reused, as the server may well have
        // closed it.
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

// Undoes a gzip body (one member or several); nullopt when it is complete, else what is wrong.
std::optional<std::string> gunzip(std::string& body) {
    std::string out;
    // A first guess that the loop doubles when full: 1000 compressed bytes start with room for
    // 8096.
    out.resize(body.size() * 4 + 4096);
    z_stream z{};
    // Adding 16 to the window bits makes zlib accept only the gzip format and check its trailer.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return "gzip: cannot start decoding";
    z.next_in = reinterpret_cast<Bytef*>(body.data());
    z.avail_in = static_cast<uInt>(body.size());
    size_t produced = 0;
    int rc = Z_OK;
    for (;;) {
        if (produced == out.size()) out.resize(out.size() * 2);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = static_cast<uInt>(out.size() - produced);
        rc = inflate(&z, Z_NO_FLUSH);
        // Counted from the start of `out`, so it stays right after a resize and across members.
        produced = out.size() - z.avail_out;
        if (rc == Z_STREAM_END) {
            if (z.avail_in == 0) break;
            inflateReset(&z);  // another gzip member follows
            continue;
        }
        // No progress with no input left means the stream ended early. With input left, the same
        // code only asks for more room, and the loop goes on.
        if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    }
    inflateEnd(&z);
    if (rc == Z_STREAM_END) {
        out.resize(produced);
        body.swap(out);
        return std::nullopt;
    }
    return rc == Z_BUF_ERROR || rc == Z_OK ? "unexpected EOF" : "gzip: invalid data";
}

// Owns a libcurl header list and frees it at the end of its scope. Appending copies the text, so
// temporaries may be passed to add.
struct SList {
    curl_slist* list = nullptr;
    void add(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
    ~SList() { curl_slist_free_all(list); }
};

std::string sendError(const URL& u, const std::string& cause) { return "Get \"" + redactedURL(u) + "\": " + cause; }

}  // namespace

// Call it once, before worker threads start: it sets the globals `share` and `client` without a
// lock. The lock callbacks are installed before any data is marked as shared.
void InitClient() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    static Client theClient;
    client = &theClient;
}

Request requestFor(URL url) { return Request{std::move(url), std::string(browserUserAgent)}; }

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
    // The page that redirected here is the Referer, except when going from https to http, where
    // its address would leave the encrypted connection.
    if (previous && !(previous->scheme == "https" && current.scheme == "http")) {
        URL ref = *previous;
        // User name, password and fragment must not reach the next server through the Referer.
        ref.hasUser = ref.hasPassword = false;
        ref.user.clear();
        ref.password.clear();
        ref.hasFragment = false;
        ref.fragment.clear();
        headers.add("Referer: " + urlString(ref));
    }
    // This must match finalAnswer, which can undo gzip and no other encoding.
    headers.add("Accept-Encoding: gzip");
    // A name with nothing after the colon makes libcurl drop the Accept header it would otherwise
    // add.
    headers.add("Accept:");
    return headers;
}

// One request and its answer on this thread's handle, within `remaining`.
CURLcode performHop(ThreadHandle& th, const URL& current, const SList& headers, std::chrono::milliseconds remaining,
                    Hop& hop, std::string& cause) {
    CURL* h = th.h;
    const Environment& env = environment();
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::string target = transportURL(current);
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    // libcurl keeps only the pointer, so the list has to live until the transfer is over.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(remaining, timeout).count()));
    // Chosen again for each hop, because the handle remembers the last proxy and a redirect may
    // lead to a host that needs another.
    std::string proxy = proxyFor(current);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    const std::string& caFile = env.caFile.empty() ? th.defaultCaFile : env.caFile;
    const std::string& caDir = env.caDir.empty() ? th.defaultCaDir : env.caDir;
    curl_easy_setopt(h, CURLOPT_CAINFO, caFile.empty() ? nullptr : caFile.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, caDir.empty() ? nullptr : caDir.c_str());
    CURLcode rc = curl_easy_perform(h);
    // The handle outlives this call, while the header list and errbuf do not, so both pointers are
    // taken back.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    // The buffer has the more detailed text when libcurl filled it; otherwise the general text for
    // the code serves.
    cause = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return rc;
}

// The final answer of the exchange: its status, HTTP version, and a body read to its end or the reason it was not.
Response finalAnswer(CURL* h, const Hop& hop, CURLcode rc, std::string cause, std::string body) {
    Response resp;
    resp.status = hop.status;
    resp.body = std::move(body);
    long version = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
    resp.httpVersion = version == CURL_HTTP_VERSION_2_0 ? 2 : 1;
    // The headers arrived but the body did not finish: the partial body is kept, not decompressed,
    // and readError tells the caller not to take it as whole.
    if (rc != CURLE_OK) {
        if (rc == CURLE_OPERATION_TIMEDOUT) cause += " (Client.Timeout or context cancellation while reading body)";
        resp.readError = cause;
    } else if (strcasecmp(hop.contentEncoding.c_str(), "gzip") == 0) {
        resp.readError = gunzip(resp.body);
    }
    return resp;
}

}  // namespace

std::optional<Response> Client::send(const Request& rq, std::string* err) {
    using clock = std::chrono::steady_clock;
    // Fixed once, so a chain of redirects shares one time limit instead of getting a new one per
    // hop.
    const auto deadline = clock::now() + timeout;
    ThreadHandle& th = threadHandle();
    URL current = rq.url;
    const std::string originHost = current.host + ":" + current.port;
    std::string authorization;
    // Built from the first URL only; user information in a redirect's target is not turned into a
    // header.
    if (current.hasUser) authorization = "Basic " + base64(current.user + ":" + current.password);
    std::optional<URL> previous;

    for (int request = 1;; ++request) {
        if (current.scheme != "http" && current.scheme != "https") {
            *err = sendError(current, "unsupported protocol scheme \"" + current.scheme + "\"");
            return std::nullopt;
        }
        if (current.host.empty()) {
            *err = sendError(current, "no Host in request URL");
            return std::nullopt;
        }
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        // libcurl reads a timeout of 0 as no limit at all, so a spent deadline has to stop here.
        if (remaining.count() <= 0) {
            *err = sendError(current, "time limit exceeded (Client.Timeout exceeded while awaiting headers)");
            return std::nullopt;
        }

        SList headers = hopHeaders(rq, current, previous, authorization, originHost, jar);
        Hop hop;
        std::string body;
        hop.body = &body;
        std::string cause;
        CURLcode rc = performHop(th, current, headers, remaining, hop, cause);
        // Stored before the redirect is followed, so the next hop can already send a cookie this
        // one set.
        if (hop.headersDone) jar.setCookies(current, hop.setCookies);

        // Only complete headers are needed, so a redirect is followed even when reading its body
        // failed. A redirect status without a Location is treated as a final answer.
        if (hop.headersDone && isRedirect(hop.status) && !hop.location.empty()) {
            auto next = resolveReference(current, hop.location);
            if (!next) {
                *err = sendError(current, "failed to parse Location header \"" + hop.location + "\"");
                return std::nullopt;
            }
            // With a limit of 10, a redirect in the tenth answer fails here and no eleventh
            // request is made.
            if (request >= maxRequestsPerPage) {
                *err = sendError(*next, "stopped after " + std::to_string(maxRequestsPerPage) + " redirects");
                return std::nullopt;
            }
            // `next` was resolved against `current` above, so `current` can now be moved away.
            previous = std::move(current);
            current = std::move(*next);
            continue;
        }
        if (!hop.headersDone) {
            if (rc == CURLE_OPERATION_TIMEDOUT) cause += " (Client.Timeout exceeded while awaiting headers)";
            *err = sendError(current, rc == CURLE_OK ? "empty answer" : cause);
            return std::nullopt;
        }
        return finalAnswer(th.h, hop, rc, std::move(cause), std::move(body));
    }
}

}  // namespace scrapers

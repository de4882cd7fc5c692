/*
 * Works out which proxy, if any, a URL should go through, using settings taken from environment
 * variables. environment() reads them once into env, shared by the whole process, and later calls
 * return that same copy. proxyFor picks the setting for the URL's scheme and gives it up,
 * returning "", for loopback hosts and for hosts NO_PROXY lists. The certificate paths are only
 * carried along in the same struct.
 */
#include "scrapers/net/proxy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "utils/utf8.h"

namespace scrapers {

namespace {

std::once_flag environmentRead;
Environment env;

Environment readEnvironment() {
    // An unset variable and an empty one both come back as "", so the lower-case names below are
    // tried in either case.
    auto get = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "");
    };
    Environment e;
    e.httpProxy = get("HTTP_PROXY");
    if (e.httpProxy.empty()) e.httpProxy = get("http_proxy");
    e.httpsProxy = get("HTTPS_PROXY");
    if (e.httpsProxy.empty()) e.httpsProxy = get("https_proxy");
    e.noProxy = get("NO_PROXY");
    if (e.noProxy.empty()) e.noProxy = get("no_proxy");
    e.caFile = get("SSL_CERT_FILE");
    e.caDir = get("SSL_CERT_DIR");
    return e;
}


bool isLoopback(const std::string& host) {
    // ".localhost" has 10 characters, so the size test demands a label in front of it.
    if (host == "localhost" || (host.size() > 10 && host.ends_with(".localhost"))) return true;
    in_addr a4;
    if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6;
    if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
    return false;
}

bool inCidr(const std::string& host, std::string_view cidr) {
    size_t slash = cidr.find('/');
    std::string net(cidr.substr(0, slash));
    int bits = std::atoi(std::string(cidr.substr(slash + 1)).c_str());
    unsigned char h[16], n[16];
    int len;
    // Host and network must be of the same family; a host name parses as neither and never matches
    // a range.
    if (inet_pton(AF_INET, host.c_str(), h) == 1 && inet_pton(AF_INET, net.c_str(), n) == 1) len = 4;
    else if (inet_pton(AF_INET6, host.c_str(), h) == 1 && inet_pton(AF_INET6, net.c_str(), n) == 1) len = 16;
    else return false;
    if (bits < 0 || bits > len * 8) return false;
    // Compares the leading bits one at a time from the top. For a /20 the last one is i = 19: byte
    // 2, mask 0x10.
    for (int i = 0; i < len * 8 && i < bits; ++i) {
        int byte = i / 8, mask = 0x80 >> (i % 8);
        if ((h[byte] & mask) != (n[byte] & mask)) return false;
    }
    return true;
}

// NO_PROXY: "*", host names (matching the name and everything under it), IPs, CIDR ranges, optional ":port".
bool bypassesProxy(const URL& u, const std::string& noProxy) {
    std::string host = hostName(u);
    size_t start = 0;
    while (start <= noProxy.size()) {
        size_t comma = noProxy.find(',', start);
        std::string entry = noProxy.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // One past the end stops the loop after the last entry.
        start = comma == std::string::npos ? noProxy.size() + 1 : comma + 1;
        while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
        while (!entry.empty() && entry.back() == ' ') entry.pop_back();
        entry = utils::lowerASCII(entry);
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (entry.find('/') != std::string::npos) {
            if (inCidr(host, entry)) return true;
            continue;
        }
        std::string port;
        size_t colon = entry.rfind(':');
        // Only a single colon marks a port; a bare IPv6 address such as "::1" has several and
        // stays whole.
        if (colon != std::string::npos && entry.find(':') == colon) {
            port = entry.substr(colon + 1);
            entry.erase(colon);
        }
        if (entry.size() > 1 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
        if (!port.empty()) {
            if (port != portOrDefault(u)) continue;
        }
        // ".example.com" and "example.com" mean the same here: the name and everything under it.
        if (entry.front() == '.') entry.erase(0, 1);
        if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry))) return true;
    }
    return false;
}

}  // namespace

const Environment& environment() {
    std::call_once(environmentRead, [] { env = readEnvironment(); });
    return env;
}

// Overwrites env without a lock, so no other thread may be using it. References from environment()
// then show the new values.
void reloadEnvironmentForTesting() { env = readEnvironment(); }

std::string proxyFor(const URL& u) {
    const Environment& env = environment();
    // Any scheme other than https uses the HTTP setting.
    const std::string& proxy = u.scheme == "https" ? env.httpsProxy : env.httpProxy;
    if (proxy.empty() || isLoopback(hostName(u)) || bypassesProxy(u, env.noProxy)) return "";
    return proxy;
}

}  // namespace scrapers

/*
 * Parses, writes, resolves and compares URLs. parseURL cuts a text into its parts, decoding user
 * info, path and fragment but keeping host and query as written, and writeURL joins them again for
 * urlString, redactedURL and publicURL. The path is held twice, decoded in path and escaped in
 * rawPath; escapedPath trusts rawPath only while both agree, so code that sets one must think of
 * the other. resolveReference and linkOnSite build on parseURL, while samePageKey gives a string
 * for comparing pages.
 */
#include "scrapers/page/url.h"

#include <arpa/inet.h>

#include <vector>

#include "utils/utf8.h"

namespace scrapers {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
using utils::isDigit;
using utils::isHex;
using utils::hexValue;

// Also decides which escapes canonicalEscapes undoes, so a change here changes the keys from
// samePageKey.
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=':
            return true;
        default:
            return false;
    }
}
// '%' and '?' are left out on purpose of this set; callers that accept them add them in their own
// test.
bool isPathChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/'; }

bool validPercents(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        // An escape cut short by the end is refused: "%4" fails at i = 0 because 2 >= 2, while
        // "%41" passes.
        if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
        i += 2;
    }
    return true;
}

// `s` must have passed validPercents.
std::string percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            // "%41" gives 4 * 16 + 1 = 65, 'A'. Decoding is a single pass, so "%2541" becomes
            // "%41" and not 'A'.
            out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Works on bytes, so a two-byte UTF-8 character becomes two escapes. keep has to refuse '%', or a
// literal one in s would read back as the start of an escape.
template <typename Keep>
std::string percentEncode(std::string_view s, Keep keep) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (keep(c)) out += c;
        else appendPercentEscape(out, static_cast<unsigned char>(c));
    }
    return out;
}

// True for empty input; a caller that needs at least one character has to test for that itself.
bool allOf(std::string_view s, bool (*pred)(char)) {
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}

// Length of a scheme followed by ':' at the start of `s`, or 0.
std::size_t schemeLength(std::string_view s) {
    if (s.empty() || !isAlpha(s[0])) return 0;
    std::size_t i = 1;
    while (i < s.size() && (isAlpha(s[i]) || isDigit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.'))
        ++i;
    // Only an unbroken run up to the ':' counts: "ab:c" gives 2, "a/b:c" gives 0 because '/' ends
    // the run.
    return i < s.size() && s[i] == ':' ? i : 0;
}

// The inside of "[...]": an IPv6 address with an optional "%25" zone, or an
// IPvFuture literal.
bool validIPLiteral(std::string_view lit) {
    if (!lit.empty() && (lit[0] == 'v' || lit[0] == 'V')) {
        std::size_t dot = lit.find('.');
        // dot < 2 demands a digit between the 'v' and the dot, as in "v1.x", where dot is 2;
        // something must follow the dot as well.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 == lit.size()) return false;
        if (!allOf(lit.substr(1, dot - 1), isHex)) return false;
        return allOf(lit.substr(dot + 1), [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; });
    }
    std::string_view addr = lit;
    if (std::size_t pct = lit.find('%'); pct != std::string_view::npos) {
        std::string_view zone = lit.substr(pct);
        // A size of 3 is a bare "%25" with no zone name after it.
        if (!zone.starts_with("%25") || zone.size() == 3 || !validPercents(zone)) return false;
        if (!allOf(zone, [](char c) { return isUnreserved(c) || c == '%'; })) return false;
        addr = lit.substr(0, pct);
    }
    if (addr.empty() || !allOf(addr, [](char c) { return isHex(c) || c == ':' || c == '.'; })) return false;
    in6_addr out;
    // The zone was cut off above because inet_pton does not take one here. Only success counts;
    // the host keeps its spelling.
    return inet_pton(AF_INET6, std::string(addr).c_str(), &out) == 1;
}

// An empty host passes, so "///x" parses as an empty authority with the path "/x". Bytes from 0x80
// up let unescaped UTF-8 names through.
bool validRegName(std::string_view host) {
    for (char c : host) {
        bool ok = isUnreserved(c) || isSubDelim(c) || c == '%' || static_cast<unsigned char>(c) >= 0x80;
        if (!ok) return false;
    }
    return validPercents(host);
}

bool parseAuthority(std::string_view auth, URL& u) {
    // The last '@' ends the user info, and a further '@' inside it fails the check below, so
    // "a@b@c" is refused.
    if (std::size_t at = auth.rfind('@'); at != std::string_view::npos) {
        std::string_view info = auth.substr(0, at);
        auth.remove_prefix(at + 1);
        if (!allOf(info, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '%'; }) ||
            !validPercents(info))
            return false;
        // Split at the first ':' before decoding, so an escaped "%3A" stays in the user name and
        // "a:b:c" gives user "a" and password "b:c".
        std::size_t colon = info.find(':');
        u.hasUser = true;
        u.user = percentDecode(info.substr(0, colon));
        if (colon != std::string_view::npos) {
            u.hasPassword = true;
            u.password = percentDecode(info.substr(colon + 1));
        }
    }
    std::string_view host = auth;
    std::string_view portPart;
    bool hasPort = false;
    if (auth.starts_with('[')) {
        // A bracketed address has colons of its own, so a port is looked for only after the ']'.
        std::size_t close = auth.find(']');
        if (close == std::string_view::npos || !validIPLiteral(auth.substr(1, close - 1))) return false;
        host = auth.substr(0, close + 1);
        std::string_view after = auth.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return false;
            hasPort = true;
            portPart = after.substr(1);
        }
    } else {
        if (std::size_t colon = auth.rfind(':'); colon != std::string_view::npos) {
            host = auth.substr(0, colon);
            hasPort = true;
            portPart = auth.substr(colon + 1);
        }
        // The port was split off at the last ':', and validRegName refuses any colon left in the
        // host, so "a:b:80" fails.
        if (!validRegName(host)) return false;
    }
    // An empty port passes: "h:" leaves port empty, and writeURL then writes no ':'.
    if (hasPort && !allOf(portPart, isDigit)) return false;
    u.host = host;
    u.port = portPart;
    return true;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
    std::string out;
    auto dropLastSegment = [&out] {
        // Cuts the output back through its last '/'. With no slash left it becomes empty, so a
        // ".." above the root has no effect.
        std::size_t slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            // Takes two of the three characters: the remaining '/' starts the next segment. "/../"
            // below keeps its last slash likewise, so "/a/b/../c" becomes "/a/c".
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            in.remove_prefix(3);
            dropLastSegment();
        } else if (in == "/..") {
            in = "/";
            dropLastSegment();
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // Searching from 1 skips a leading '/', so a segment moves together with the slash
            // before it and at least one character is consumed.
            std::size_t next = in.find('/', 1);
            if (next == std::string_view::npos) next = in.size();
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
    return out;
}

// raw must have valid escapes, since percentDecode reads two characters after each '%'. It is
// decoded first because the move leaves it unusable.
void setRawPath(URL& u, std::string raw) {
    u.path = percentDecode(raw);
    u.rawPath = std::move(raw);
}

std::string writeURL(const URL& u, bool redact) {
    std::string s;
    if (!u.scheme.empty()) {
        s += u.scheme;
        s += ':';
    }
    // Derived from the fields too, so a URL with a host but no hasAuthority is still written with
    // "//".
    bool authority = u.hasAuthority || !u.host.empty() || u.hasUser || !u.port.empty();
    if (authority) {
        s += "//";
        if (u.hasUser) {
            // A ':' in the user name is escaped, since the first one would end the name on
            // reading; in the password it can stand.
            s += percentEncode(u.user, [](char c) { return isUnreserved(c) || isSubDelim(c); });
            if (u.hasPassword) {
                s += ':';
                // The same three stars for any password, even an empty one, so its length does not
                // show. The user name is still written.
                s += redact ? std::string("***")
                            : percentEncode(u.password, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; });
            }
            s += '@';
        }
        s += u.host;
        if (!u.port.empty()) {
            s += ':';
            s += u.port;
        }
    }
    std::string p = escapedPath(u);
    if (authority) {
        // Without the slash, host "h" and path "x" would run together and read back as host "hx".
        if (!p.empty() && p[0] != '/') s += '/';
    } else if (p.starts_with("//")) {
        // Would read back as an authority.
        s += "/.";
    } else if (u.scheme.empty() && p.substr(0, p.find('/')).find(':') != std::string::npos) {
        // Would read back as a scheme.
        s += "./";
    }
    s += p;
    if (u.hasQuery) {
        s += '?';
        s += u.rawQuery;
    }
    if (u.hasFragment) {
        s += '#';
        // The fragment is stored only decoded, so its original escaping is not kept: "#%41" comes
        // back as "#A".
        s += percentEncode(u.fragment, [](char c) { return isPathChar(c) || c == '?'; });
    }
    return s;
}

}  // namespace

std::optional<URL> parseURL(std::string_view text) {
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return std::nullopt;
    }
    URL u;
    std::string_view rest = text;
    // The fragment goes first, because a '?', ':' or '/' after the '#' belongs to it and must not
    // steer the later steps.
    if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        std::string_view frag = rest.substr(hash + 1);
        if (!validPercents(frag)) return std::nullopt;
        u.hasFragment = true;
        u.fragment = percentDecode(frag);
        rest = rest.substr(0, hash);
    }
    if (std::size_t n = schemeLength(rest); n > 0) {
        // Lower-cased here so that later comparisons with "http" and "https" can be exact.
        u.scheme = utils::lowerASCII(rest.substr(0, n));
        rest.remove_prefix(n + 1);
    }
    // Cut before the authority is sought, so "//a?x=/b" has host "a" and an empty path; otherwise
    // the slash in the query would end the host.
    if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
        u.hasQuery = true;
        u.rawQuery = rest.substr(q + 1);  // '%' is not checked here: queries carry all sorts
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t slash = rest.find('/');
        std::string_view auth = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        u.hasAuthority = true;
        if (!parseAuthority(auth, u)) return std::nullopt;
    } else if (u.scheme.empty() && rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
        // With no valid scheme, a ':' in the first segment is refused, as in "1a:b". writeURL puts
        // "./" before such a path for this reason.
        return std::nullopt;
    }
    if (!validPercents(rest)) return std::nullopt;
    setRawPath(u, std::string(rest));
    return u;
}

// Keeps the spelling in rawPath while it still decodes to path, so "/a%2Fb" does not turn into
// "/a/b". If only path was changed, the two differ and path is escaped afresh. validPercents has
// to run before percentDecode.
std::string escapedPath(const URL& u) {
    if (allOf(u.rawPath, [](char c) { return isPathChar(c) || c == '%'; }) && validPercents(u.rawPath) &&
        percentDecode(u.rawPath) == u.path)
        return u.rawPath;
    return escapePath(u.path);
}

// Expects decoded text: a '%' becomes "%25", so escaping twice changes the result. It keeps fewer
// characters than isPathChar; '!', '*', the quote and the parentheses are escaped.
std::string escapePath(std::string_view decoded) {
    return percentEncode(decoded, [](char c) {
        switch (c) {
            case '-': case '.': case '_': case '~': case '$': case '&': case '+':
            case ',': case '/': case ':': case ';': case '=': case '@':
                return true;
            default:
                return isAlpha(c) || isDigit(c);
        }
    });
}

// Host, user info and fragment are left out. An empty path becomes "/", so "//h?q" gives "/?q",
// and an empty query still writes its '?'.
std::string requestTarget(const URL& u) {
    std::string t = escapedPath(u);
    if (t.empty()) t = "/";
    if (u.hasQuery) {
        t += '?';
        t += u.rawQuery;
    }
    return t;
}

std::string urlString(const URL& u) { return writeURL(u, false); }

std::string redactedURL(const URL& u) { return writeURL(u, true); }

// Works on its own copy, so the caller's URL keeps its user info. The flag has to go too, as
// hasUser alone makes writeURL write an '@'.
std::string publicURL(URL u) {
    u.hasUser = u.hasPassword = false;
    u.user.clear();
    u.password.clear();
    return urlString(u);
}

// '%' is not listed, so canonicalEscapes has to handle it separately.
bool unsafeInURL(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
           c == '{' || c == '|' || c == '}';
}

void appendPercentEscape(std::string& out, unsigned char b) {
    out += '%';
    // High four bits first: 0x2F gives "%2F".
    out += utils::upperHexDigits[b >> 4];
    out += utils::upperHexDigits[b & 0x0F];
}

namespace {

// Escapes in one form: unreserved characters as themselves, every other escaped byte, and every byte
// that cannot stand in a URL as it is, as "%" and two upper-case digits.
std::string canonicalEscapes(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '%' && i + 2 < s.size() && utils::isHex(s[i + 1]) && utils::isHex(s[i + 2])) {
            const auto b = static_cast<unsigned char>(utils::hexValue(s[i + 1]) * 16 + utils::hexValue(s[i + 2]));
            // "%7e" becomes "~", but "%2f" only becomes "%2F": decoding it would add a path
            // separator.
            if (isUnreserved(static_cast<char>(b))) out += static_cast<char>(b);
            else appendPercentEscape(out, b);
            i += 2;
        } else if (c == '%' || unsafeInURL(c)) {
            // A '%' that starts no escape is escaped itself, so "100%" and "100%25" come out the
            // same.
            appendPercentEscape(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

// User info and fragment do not count. For http, port "080" and path "//a/%7Eb/" leave just the
// host followed by "/a/~b".
std::string samePageKey(const URL& u) {
    std::string key = u.scheme + "://" + utils::lowerASCII(u.host);
    std::string_view port = u.port;
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    // Leading zeros are gone by now, with one digit kept, so "0443" also matches the default for
    // https. For other schemes any port is written.
    if (!port.empty() && port != (u.scheme == "https" ? "443" : u.scheme == "http" ? "80" : "")) {
        key += ':';
        key += port;
    }
    const std::string path = canonicalEscapes(escapedPath(u));
    for (char c : path)
        if (c != '/' || key.back() != '/') key += c;
    // Makes a path of "/" equal to an empty one. The length test keeps the slashes of "://" when
    // host and path are both empty.
    if (key.back() == '/' && key.size() > u.scheme.size() + 3) key.pop_back();
    if (u.hasQuery && !u.rawQuery.empty()) key += "?" + canonicalEscapes(u.rawQuery);
    return key;
}

// Every scheme but https gets 80, so the scheme has to be checked by the caller, as linkOnSite
// does for the link. A written port is returned as it stands, zeros included.
std::string portOrDefault(const URL& u) { return !u.port.empty() ? u.port : u.scheme == "https" ? "443" : "80"; }

// Brackets are stripped, so "[::1]" gives "::1"; a name without them is only lower-cased.
std::string hostName(const URL& u) {
    std::string_view h = u.host;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    return utils::lowerASCII(h);
}

std::optional<URL> resolveReference(const URL& base, std::string_view ref) {
    std::optional<URL> r = parseURL(ref);
    if (!r) return std::nullopt;
    // A reference with a scheme stands alone, even if the scheme equals that of base; nothing is
    // inherited.
    if (!r->scheme.empty()) {
        setRawPath(*r, removeDotSegments(r->rawPath));
        return r;
    }
    // Starting from the reference keeps its own query and fragment; the fragment of base is not
    // inherited.
    URL t = std::move(*r);
    t.scheme = base.scheme;
    if (t.hasAuthority) {
        setRawPath(t, removeDotSegments(t.rawPath));
        return t;
    }
    t.hasAuthority = base.hasAuthority;
    t.hasUser = base.hasUser;
    t.user = base.user;
    t.hasPassword = base.hasPassword;
    t.password = base.password;
    t.host = base.host;
    t.port = base.port;
    std::string basePath = escapedPath(base);
    if (t.rawPath.empty()) {
        setRawPath(t, basePath);
        // "#x" keeps the query of base, while a lone "?" has hasQuery set and so replaces it with
        // an empty one.
        if (!t.hasQuery) {
            t.hasQuery = base.hasQuery;
            t.rawQuery = base.rawQuery;
        }
    } else if (t.rawPath[0] == '/') {
        setRawPath(t, removeDotSegments(t.rawPath));
    } else {
        std::string merged;
        if (base.hasAuthority && basePath.empty()) {
            merged = "/" + t.rawPath;
        } else {
            // The last segment of base is replaced: "/a/b" with "c" gives "/a/c", "/a/b/" with "c"
            // gives "/a/b/c". The escaped path is used, so "%2F" is not taken for a slash.
            std::size_t slash = basePath.rfind('/');
            merged = (slash == std::string::npos ? std::string() : basePath.substr(0, slash + 1)) + t.rawPath;
        }
        setRawPath(t, removeDotSegments(merged));
    }
    return t;
}

std::optional<URL> linkOnSite(const URL& page, std::string_view ref, const URL& site) {
    std::optional<URL> u = resolveReference(page, ref);
    // The schemes need not be equal, but the ports must, so without written ports an http link
    // fails for an https site: 80 against 443.
    if (!u || (u->scheme != "http" && u->scheme != "https") || hostName(*u) != hostName(site) || portOrDefault(*u) != portOrDefault(site))
        return std::nullopt;
    // Links to different places in one page come out equal.
    u->hasFragment = false;
    u->fragment.clear();
    return u;
}

// Unlike removeDotSegments, this also drops empty segments and a trailing '/', and keeps a ".."
// that an unrooted path cannot resolve: "a/../../b" gives "../b", while "/../b" gives "/b". Empty
// input stays empty.
std::string cleanPath(std::string_view p) {
    bool rooted = p.starts_with('/');
    std::vector<std::string_view> segments;
    std::size_t climbs = 0;  // leading ".." kept in an unrooted path
    while (!p.empty()) {
        std::size_t slash = p.find('/');
        std::string_view seg = p.substr(0, slash);
        p = slash == std::string_view::npos ? std::string_view{} : p.substr(slash + 1);
        if (seg.empty() || seg == ".") continue;
        if (seg != "..") {
            segments.push_back(seg);
        } else if (segments.size() > climbs) {
            // Only reached when a real segment lies above the kept ".." entries, so those are not
            // popped.
            segments.pop_back();
        } else if (!rooted) {
            segments.push_back(seg);
            ++climbs;
        }
    }
    std::string out;
    for (std::string_view seg : segments) {
        if (rooted || !out.empty()) out += '/';
        out += seg;
    }
    if (rooted && out.empty()) out = "/";
    return out;
}

// b is appended even when it starts with '/': "/a" and "/b" give "/a/b". A ".." in b can climb out
// of a, so "/a" and "../b" give "/b".
std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return "";
    std::string joined(a);
    if (!a.empty() && !b.empty()) joined += '/';
    joined += b;
    return cleanPath(joined);
}

// subpath is decoded text and goes below the whole base path, with no last segment replaced as in
// resolveReference. A '?' in it becomes "%3F" and starts no query; the query and fragment of base
// stay.
URL chapterURL(const URL& base, std::string_view subpath) {
    URL u = base;
    u.path = joinPath(base.path, subpath);
    // What writing the URL adds so that it reads back the same: a '/' before a relative path after a
    // host, "./" before a first segment that would read as a scheme.
    bool authority = u.hasAuthority || !u.host.empty() || u.hasUser || !u.port.empty();
    if (authority && !u.path.empty() && u.path[0] != '/') u.path.insert(0, 1, '/');
    if (!authority && u.scheme.empty() && u.path.substr(0, u.path.find('/')).find(':') != std::string::npos)
        u.path.insert(0, "./");
    u.hasAuthority = authority;
    // Has to follow the last change to path, so that both forms agree and escapedPath returns this
    // one.
    u.rawPath = escapePath(u.path);
    return u;
}

}  // namespace scrapers

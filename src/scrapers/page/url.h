// URLs: parsing and writing by RFC 3986, reference resolution and the chapter link join.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace scrapers {

// A URL reference split into its RFC 3986 components.
struct URL {
    std::string scheme;  // lower-cased
    bool hasUser = false;
    std::string user;  // decoded
    bool hasPassword = false;
    std::string password;       // decoded
    bool hasAuthority = false;  // "//" present
    std::string host;           // as written (IPv6 keeps its brackets), without port
    std::string port;           // digits as written, may be empty
    std::string path;           // percent-decoded
    std::string rawPath;        // the path exactly as written
    bool hasQuery = false;      // a '?' was present, even with an empty query
    std::string rawQuery;
    bool hasFragment = false;
    std::string fragment;  // decoded
};

// Fails on control characters, bad percent escapes outside the query, a
// malformed host or port, and a scheme-less reference whose first segment
// holds ':'. A missing scheme or host is not a failure.
std::optional<URL> parseURL(std::string_view text);

// The path in its percent-encoded form: rawPath when it encodes path, else
// escapePath(path).
std::string escapedPath(const URL& u);

// Letters, digits and - . _ ~ $ & + , / : ; = @ stay; every other byte
// becomes %XX.
std::string escapePath(std::string_view decoded);

// What follows the method in an HTTP/1.1 request line.
std::string requestTarget(const URL& u);

std::string urlString(const URL& u);

// urlString with the password, when there is one, written as "***".
std::string redactedURL(const URL& u);

// urlString without the user information: what may be written to a file or shown, where a password
// must never go.
std::string publicURL(URL u);

// A byte that cannot stand in a URL as it is: a control, a space, a byte past ASCII, or one of
// " < > \ ^ ` { | }. It travels as a percent-escape.
bool unsafeInURL(unsigned char c);

// "%" and the byte's two upper-case hex digits, appended to out.
void appendPercentEscape(std::string& out, unsigned char b);

// What makes two spellings of a URL the same page: scheme and host in lower case, no default port, each
// percent-escape in upper case and unreserved characters unescaped, runs of "/" as one and a trailing
// "/" not counting, an empty query as none; no user information, no fragment.
std::string samePageKey(const URL& u);

// The port as written, or the scheme's own (443 for https, 80 otherwise).
std::string portOrDefault(const URL& u);

// The host without IPv6 brackets, lower-cased.
std::string hostName(const URL& u);

// RFC 3986 section 5: `ref` resolved against `base`.
std::optional<URL> resolveReference(const URL& base, std::string_view ref);

// `ref` resolved against `page` as a browser follows a link, the fragment dropped; nullopt unless it is
// an http or https URL on the host (and port) of `site`.
std::optional<URL> linkOnSite(const URL& page, std::string_view ref, const URL& site);

// Lexical clean of a slash-separated path. A ".." that would climb above the
// start is dropped when the path is rooted and kept when it is not.
std::string cleanPath(std::string_view p);

// `a` and `b` joined with one '/' and cleaned; an empty part adds nothing.
std::string joinPath(std::string_view a, std::string_view b);

// `base` with its path replaced by joinPath(base.path, subpath), as reading
// its written form back would give it. `subpath` is taken literally: '%',
// '?' and '#' in it are path characters.
URL chapterURL(const URL& base, std::string_view subpath);

}  // namespace scrapers

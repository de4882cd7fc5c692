// The shared HTTP client against a real local server: what reaches the site, redirects, cookies, limits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "scrapers/net/client.h"
#include "scrapers/net/proxy.h"
#include "scrapers/run/scraper.h"
#include "support/process.h"
#include "support/server.h"

namespace {

using namespace testing_support;

class ClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!scrapers::client) scrapers::InitClient();
        root = new TempDir();
        writeFile(root->file("page.html"), "<html><body>plain page 页</body></html>");
        writeFile(root->file("rules.json"), R"({"/held.html": {"delay_ms": 1500}, "/cut.html": {"gzip_truncated": 99}})");
        writeFile(root->file("cut.html"), std::string(5000, 'c'));
        writeFile(root->file("held.html"), "held");
        server = new SiteServer(root->path, root->file("rules.json"));
    }
    static void TearDownTestSuite() {
        delete server;
        delete root;
    }
    void TearDown() override { scrapers::client->timeout = scrapers::timeout; }

    static scrapers::Response get(const std::string& url) {
        std::string err;
        auto r = scrapers::client->send(scrapers::mustGetRq(url), &err);
        EXPECT_TRUE(r.has_value()) << url << ": " << err;
        return r.value_or(scrapers::Response{});
    }
    static std::string failure(const std::string& url) {
        std::string err;
        auto r = scrapers::client->send(scrapers::mustGetRq(url), &err);
        EXPECT_FALSE(r.has_value()) << url;
        return err;
    }

    static inline TempDir* root = nullptr;
    static inline SiteServer* server = nullptr;
};

const std::string ua = std::string(scrapers::browserUserAgent);

TEST_F(ClientTest, RequestHeadIsExact) {
    const std::string host = "127.0.0.1:" + std::to_string(server->port);
    struct Case {
        std::string path, requestLine;
    };
    const std::vector<Case> cases = {
        {"/_echo", "GET /_echo HTTP/1.1"},
        {"/_echo/a/../b/./c", "GET /_echo/a/../b/./c HTTP/1.1"},
        {"/_echo/x%3Fy?q=1#frag", "GET /_echo/x%3Fy?q=1 HTTP/1.1"},
        {"/_echo?", "GET /_echo? HTTP/1.1"},
        {"/_echo/%E7%AC%AC", "GET /_echo/%E7%AC%AC HTTP/1.1"},
    };
    for (const auto& c : cases) {
        auto r = get(server->url(c.path));
        EXPECT_EQ(r.status, 200) << c.path;
        EXPECT_EQ(r.body, c.requestLine + "\r\nHost: " + host + "\nUser-Agent: " + ua + "\nAccept-Encoding: gzip\n\n")
            << c.path;
    }
    EXPECT_EQ(ua.size(), 130u);
}

TEST_F(ClientTest, RedirectsRefererAndCredentials) {
    const std::string base = "127.0.0.1:" + std::to_string(server->port);
    auto r = get(server->url("/_redirect/9/page.html"));
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("plain page"), std::string::npos);

    EXPECT_EQ(failure(server->url("/_redirect/10/page.html")),
              "Get \"http://" + base + "/_redirect/0/page.html\": stopped after 10 redirects");
    EXPECT_EQ(failure(server->url("/_loop")), "Get \"http://" + base + "/_loop\": stopped after 10 redirects");

    // The credentials of the URL are sent as Basic authorization, and never inside the Referer.
    r = get("http://user:secret@" + base + "/_redirect/1/_echo");
    EXPECT_EQ(r.body, "GET /_redirect/0/_echo HTTP/1.1\r\nHost: " + base + "\nUser-Agent: " + ua +
                          "\nAuthorization: Basic dXNlcjpzZWNyZXQ=\nReferer: http://" + base +
                          "/_redirect/1/_echo\nAccept-Encoding: gzip\n\n");

    // Another host (here: another name for the same loopback server) gets no credentials.
    r = get("http://user:secret@" + base + "/_location?to=http://localhost:" + std::to_string(server->port) + "/_echo");
    EXPECT_EQ(r.body.find("Authorization"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("Referer: http://" + base + "/_location?to="), std::string::npos) << r.body;

    // A redirect without Location is the answer; a non-200 answer is a response, not an error.
    EXPECT_EQ(get(server->url("/_status/302")).status, 302);
    EXPECT_EQ(get(server->url("/_status/404")).status, 404);
}

TEST_F(ClientTest, CookiesTravelWithTheExchange) {
    get(server->url("/_cookie?set=a%3D1&set=b%3D2%3B%20Path%3D%2F_cookie"));
    EXPECT_EQ(get(server->url("/_cookie")).body, "b=2; a=1");
    // Set on a redirect answer, sent on the next hop of the same exchange.
    auto r = get(server->url("/_location?to=/_cookie%3Fset%3Dc%253D3"));
    r = get(server->url("/_cookie"));
    EXPECT_EQ(r.body, "b=2; a=1; c=3");
}

TEST_F(ClientTest, GzipIsUndone) {
    auto r = get(server->url("/_gzip/page.html"));
    EXPECT_EQ(r.body, "<html><body>plain page 页</body></html>");
    EXPECT_FALSE(r.readError.has_value());
    // A gzip body cut short is a failed read, not a short page.
    r = get(server->url("/cut.html"));
    EXPECT_EQ(r.readError.value_or(""), "unexpected EOF");
}

TEST_F(ClientTest, FailuresAndTheirTexts) {
    EXPECT_EQ(failure("ftp://127.0.0.1/x"), "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
    EXPECT_EQ(failure("/relative/only"), "Get \"/relative/only\": unsupported protocol scheme \"\"");
    EXPECT_EQ(failure("http:///nohost"), "Get \"http:///nohost\": no Host in request URL");
    std::string refused = failure("http://u:pw@127.0.0.1:1/x");
    EXPECT_EQ(refused.rfind("Get \"http://u:***@127.0.0.1:1/x\": ", 0), 0u) << refused;

    auto r = get(server->url("/_reset"));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.readError.has_value());
}

TEST_F(ClientTest, TimeLimitCoversHeadersAndBody) {
    scrapers::client->timeout = std::chrono::milliseconds(600);
    auto r = get(server->url("/_slow?ms=2000&parts=10"));
    EXPECT_EQ(r.status, 200);
    ASSERT_TRUE(r.readError.has_value());
    EXPECT_NE(r.readError->find("reading body"), std::string::npos) << *r.readError;

    r = get(server->url("/_slow?ms=200&parts=4"));
    EXPECT_FALSE(r.readError.has_value());
    EXPECT_EQ(r.body, "xxxx");

    // Headers that come too late fail the send, redirects included in the same limit.
    std::string err = failure(server->url("/_redirect/1/held.html"));
    EXPECT_EQ(err.rfind("Get \"" + server->url("/_redirect/0/held.html") + "\": ", 0), 0u) << err;
    EXPECT_NE(err.find("awaiting headers"), std::string::npos) << err;
}

TEST_F(ClientTest, ProxyChoiceFromEnvironment) {
    // The test server doubles as the proxy: an absolute request target shows the request went through it.
    std::string proxy = "http://127.0.0.1:" + std::to_string(server->port);
    setenv("HTTP_PROXY", proxy.c_str(), 1);
    setenv("NO_PROXY", "direct.invalid", 1);
    scrapers::reloadEnvironmentForTesting();
    auto r = get("http://proxied.invalid/_echo");
    EXPECT_EQ(r.body.rfind("GET http://proxied.invalid/_echo HTTP/1.1\r\n", 0), 0u) << r.body;
    // Loopback is always reached directly.
    r = get(server->url("/_echo"));
    EXPECT_EQ(r.body.rfind("GET /_echo HTTP/1.1\r\n", 0), 0u) << r.body;
    // A NO_PROXY host is reached directly, so its (unresolvable) name fails.
    EXPECT_NE(failure("http://a.direct.invalid/_echo").find("Get \"http://a.direct.invalid/_echo\": "), std::string::npos);
    unsetenv("HTTP_PROXY");
    setenv("http_proxy", proxy.c_str(), 1);
    scrapers::reloadEnvironmentForTesting();
    r = get("http://proxied.invalid/_echo");
    EXPECT_EQ(r.body.rfind("GET http://proxied.invalid/_echo HTTP/1.1\r\n", 0), 0u) << r.body;
    unsetenv("http_proxy");
    unsetenv("NO_PROXY");
    scrapers::reloadEnvironmentForTesting();
}

}  // namespace

namespace {

// The one check with the real 30-second limit: a body still trickling in when it runs out.
TEST(ClientRealLimitTest, BodyStillArrivingAfterThirtySecondsFails) {
    using namespace testing_support;
    if (!scrapers::client) scrapers::InitClient();
    TempDir root;
    SiteServer server(root.path);
    ASSERT_EQ(scrapers::client->timeout, std::chrono::milliseconds(30000));
    auto started = std::chrono::steady_clock::now();
    std::string err;
    auto r = scrapers::client->send(scrapers::mustGetRq(server.url("/_slow?ms=34000&parts=34")), &err);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(r.has_value()) << err;
    EXPECT_TRUE(r->readError.has_value());
    EXPECT_GE(seconds, 29.5);
    EXPECT_LT(seconds, 33.5);
}

}  // namespace

namespace {

// Once the catalogue came from a public address, no later request reaches an internal one; a redirect
// there is refused as well. The final URL and the address of an answer are known to the caller.
TEST_F(ClientTest, InternalAddressesOnceTheCatalogueIsPublic) {
    const std::string url = server->url("/page.html");
    scrapers::Response r = get(server->url("/_location?to=/page.html"));
    EXPECT_EQ(scrapers::urlString(r.url), url);
    EXPECT_EQ(r.ip, "127.0.0.1");
    scrapers::client->publicOnly = true;
    const std::string err = failure(url);
    scrapers::client->publicOnly = false;
    EXPECT_TRUE(err.ends_with("refused to connect to the internal address 127.0.0.1 (the catalogue is on a public one)"))
        << err;
    EXPECT_EQ(get(url).status, 200);
}

TEST(InternalAddress, Ranges) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},  {"127.9.9.9", true},    {"10.1.2.3", true},       {"172.16.0.1", true},
        {"172.31.255.255", true}, {"172.32.0.1", false}, {"192.168.1.1", true},  {"169.254.169.254", true},
        {"100.64.0.1", true}, {"100.128.0.1", false}, {"0.0.0.0", true},        {"224.0.0.1", true},
        {"198.18.0.1", true}, {"8.8.8.8", false},     {"93.184.216.34", false}, {"::1", true},
        {"::", true},         {"fe80::1", true},      {"fd12:3456::1", true},   {"ff02::1", true},
        {"::ffff:127.0.0.1", true}, {"::ffff:8.8.8.8", false}, {"2606:4700::1111", false}, {"not an address", true},
    };
    for (const auto& [ip, internal] : cases) EXPECT_EQ(scrapers::isInternalAddress(ip), internal) << ip;
}

}  // namespace

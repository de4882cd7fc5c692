// The shared client over TLS against a local nginx: trust from SSL_CERT_FILE and SSL_CERT_DIR, HTTP/2 chosen by
// ALPN, gzip undone over HTTP/2, and many threads fetching through the one client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "scrapers/net/client.h"
#include "scrapers/net/proxy.h"
#include "scrapers/run/scraper.h"
#include "support/nginx.h"
#include "support/process.h"

namespace {

using namespace testing_support;

const std::string page = "<html><body>第一章 over TLS</body></html>";

// The same function writes the served files and gives the expected bodies, so an answer carrying
// another chapter's text shows up as a mismatch.
std::string chapter(int n) { return "<html><body>第" + std::to_string(n) + "章</body></html>"; }

// Long and repetitive, so that compression clearly pays.
std::string longText() {
    // The gzip test wants the compressed answer, head included, below a quarter of this text, so
    // only the number may vary from line to line.
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "第" + std::to_string(i) + "行 the same words again and again\n";
    return s;
}

// One HTTP/1.1 exchange on the plain port, answer head included: shows what the client hides.
std::string rawExchange(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Stays empty when the connect fails or the write comes up short, and the caller's header
    // check then fails on it.
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        // Reading goes on until the server closes the connection, so the request has to carry
        // "Connection: close"; with keep-alive this loop would sit waiting.
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return answer;
}

// Two servers and one document root are shared by the whole suite, because every server start
// costs a new certificate and a process. A test first picks what the client trusts with trust(),
// then fetches; TearDown puts the outer environment back so that no choice leaks into the next
// test.
class TlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!scrapers::client) scrapers::InitClient();
        // The order matters: TearDown passes outerEnv[0] as the file and outerEnv[1] as the
        // directory. An unset variable is kept as nullopt, apart from one set to an empty string.
        for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"}) {
            const char* v = getenv(name);
            outerEnv.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        }
        root = new TempDir();
        writeFile(root->file("page.html"), page);
        writeFile(root->file("long.txt"), longText());
        writeFile(root->file("long.html"), "<html><body><pre>" + longText() + "</pre></body></html>");
        for (int n = 0; n < chapters; ++n) writeFile(root->file("chapter-" + std::to_string(n) + ".html"), chapter(n));
        // The exception is kept as text so that SetUp can fail each test with the reason. If only
        // the second server fails, the first stays in `server` and is still deleted at the end.
        try {
            server = new NginxServer({.root = root->path});
            gzipServer = new NginxServer({.root = root->path, .gzip = true, .plainHttp = true});
        } catch (const std::exception& e) {
            startError = e.what();
        }
    }
    static void TearDownTestSuite() {
        // The servers go before the directory they serve from; a pointer still null after a failed
        // start is harmless to delete.
        delete gzipServer;
        delete server;
        delete root;
        gzipServer = server = nullptr;
        root = nullptr;
        // A repeated run sets the suite up again and appends afresh, so the saved values must land
        // at positions 0 and 1 once more.
        outerEnv.clear();
    }
    // nginx and openssl are installed by scripts/setup; their absence is a failure, never a skip.
    void SetUp() override { ASSERT_TRUE(startError.empty()) << "local nginx could not start: " << startError; }
    // Also runs after a failed ASSERT. Both entries exist even when nginx did not start, since
    // they are saved before the servers are built.
    void TearDown() override { trust(outerEnv[0], outerEnv[1]); }

    // Sets (or, with nullopt, unsets) the certificate variables and has the client read them again.
    static void trust(const std::optional<std::string>& file, const std::optional<std::string>& dir) {
        // Call trust() only while no other thread is fetching: setenv and unsetenv change the
        // environment of the whole process.
        if (file) setenv("SSL_CERT_FILE", file->c_str(), 1);
        else unsetenv("SSL_CERT_FILE");
        if (dir) setenv("SSL_CERT_DIR", dir->c_str(), 1);
        else unsetenv("SSL_CERT_DIR");
        scrapers::reloadEnvironmentForTesting();
    }

    static std::optional<scrapers::Response> fetch(const std::string& url, std::string* err) {
        return scrapers::client->send(scrapers::mustGetRq(url), err);
    }

    // Files run from chapter-0.html to chapter-11.html. The 48 fetches of the thread test walk
    // this range exactly four times.
    static constexpr int chapters = 12;
    static inline TempDir* root = nullptr;
    static inline NginxServer* server = nullptr;
    static inline NginxServer* gzipServer = nullptr;
    static inline std::string startError;
    static inline std::vector<std::optional<std::string>> outerEnv;
};

TEST_F(TlsTest, TrustedCertificateGivesHttp2) {
    // The certificate directory form: the certificate under its subject hash, as OpenSSL looks it up.
    TempDir hashed;
    // Prints the hash followed by a line end, which has to go before the hash can serve as a file
    // name.
    RunResult hash = run({.argv = {findProgram("openssl"), "x509", "-hash", "-noout", "-in", server->certFile}});
    ASSERT_EQ(hash.status, 0) << hash.err;
    while (!hash.out.empty() && (hash.out.back() == '\n' || hash.out.back() == '\r')) hash.out.pop_back();
    // OpenSSL looks for the hash plus a counter that separates certificates sharing a hash. With
    // one certificate here the counter is 0, so a hash of 1a2b3c4d gives 1a2b3c4d.0.
    writeFile(hashed.file(hash.out + ".0"), readFile(server->certFile));

    struct Case {
        std::string name;
        std::optional<std::string> file, dir;
        std::string host;
    };
    const std::vector<Case> cases = {
        {"SSL_CERT_FILE, by address", server->certFile, std::nullopt, "127.0.0.1"},
        {"SSL_CERT_FILE, by name", server->certFile, std::nullopt, "localhost"},
        {"SSL_CERT_DIR alone", std::nullopt, hashed.path, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        trust(c.file, c.dir);
        std::string err;
        auto r = fetch(server->url("/page.html", c.host), &err);
        // Has to be an ASSERT, as the lines below dereference r.
        ASSERT_TRUE(r.has_value()) << c.name << ": " << err;
        EXPECT_EQ(r->status, 200) << c.name;
        EXPECT_EQ(r->body, page) << c.name;
        EXPECT_FALSE(r->readError.has_value()) << c.name << ": " << r->readError.value_or("");
        EXPECT_EQ(r->httpVersion, 2) << c.name;
    }
}

TEST_F(TlsTest, UntrustedCertificateFailsTheSend) {
    // An empty SSL_CERT_DIR keeps a certificate directory of this machine from vouching for anything here.
    TempDir empty;
    struct Case {
        std::string name;
        std::optional<std::string> file;
        std::string host;
    };
    // The last case trusts a certificate with the same subject and names but a different key, so
    // matching names alone must not be enough.
    const std::vector<Case> cases = {
        {"no SSL_CERT_FILE, by address", std::nullopt, "127.0.0.1"},
        {"no SSL_CERT_FILE, by name", std::nullopt, "localhost"},
        {"another throwaway certificate", gzipServer->certFile, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        trust(c.file, empty.path);
        const std::string url = server->url("/page.html", c.host);
        std::string err;
        auto r = fetch(url, &err);
        EXPECT_FALSE(r.has_value()) << c.name;
        // With a start position of 0, rfind can match only at the very beginning, so a result of 0
        // means that err starts with this prefix.
        EXPECT_EQ(err.rfind("Get \"" + url + "\": ", 0), 0u) << c.name << ": " << err;
        EXPECT_NE(err.find("certificate"), std::string::npos) << c.name << ": " << err;
    }
}

TEST_F(TlsTest, GzipOverHttp2IsReadAsPlainText) {
    trust(gzipServer->certFile, std::nullopt);
    // One path per content type: text/plain is compressed because the configuration lists it,
    // text/html because nginx includes it by default.
    const std::vector<std::string> paths = {"/long.txt", "/long.html"};
    for (const auto& path : paths) {
        // The plain listener of the same server shows that the answer really travels compressed.
        std::string raw = rawExchange(gzipServer->httpPort, "GET " + path +
                                                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: "
                                                                "gzip\r\nConnection: close\r\n\r\n");
        // substr(1) drops the leading slash, turning "/long.txt" into the file name "long.txt".
        std::string plain = readFile(root->file(path.substr(1)));
        EXPECT_NE(raw.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos) << path << ": " << raw.substr(0, 300);
        EXPECT_LT(raw.size(), plain.size() / 4) << path;

        std::string err;
        auto r = fetch(gzipServer->url(path), &err);
        ASSERT_TRUE(r.has_value()) << path << ": " << err;
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->httpVersion, 2) << path;
        EXPECT_FALSE(r->readError.has_value()) << path << ": " << r->readError.value_or("");
        // Compared as a bool so that a mismatch prints the size and the first 40 bytes, not two
        // whole texts.
        EXPECT_TRUE(r->body == plain) << path << ": " << r->body.size() << " bytes, first: " << r->body.substr(0, 40);
    }
}

TEST_F(TlsTest, ThreadsFetchAtOnceOverHttp2) {
    // One bundle trusts both servers, so the threads cross a plain and a compressing one.
    TempDir bundle;
    writeFile(bundle.file("both.pem"), readFile(server->certFile) + readFile(gzipServer->certFile));
    trust(bundle.file("both.pem"), std::nullopt);

    constexpr int threads = 8, perThread = 6;
    std::mutex mu;
    std::vector<std::string> failures;
    int fetched = 0;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and outlives them, thanks to the joins below.
        pool.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // Thread 2 at i = 3 gives 15 % 12 = chapter 3, and 2 + 3 is odd, so it asks
                // gzipServer. Every thread alternates between the servers, and neighbouring
                // threads start on opposite ones.
                int n = (t * perThread + i) % chapters;
                const NginxServer& s = (t + i) % 2 ? *gzipServer : *server;
                const std::string url = s.url("/chapter-" + std::to_string(n) + ".html");
                std::string err;
                auto r = fetch(url, &err);
                std::string failure;
                if (!r) failure = err;
                else if (r->status != 200 || r->readError || r->httpVersion != 2 || r->body != chapter(n))
                    failure = "status " + std::to_string(r->status) + ", HTTP/" + std::to_string(r->httpVersion) +
                              ", body \"" + r->body + "\"" + (r->readError ? ", " + *r->readError : "");
                // Taken only after the fetch is done; locking earlier would line the requests up
                // one after another.
                std::lock_guard lock(mu);
                if (failure.empty()) ++fetched;
                else failures.push_back("thread " + std::to_string(t) + ", " + url + ": " + failure);
            }
        });
    }
    // After the joins no thread touches failures or fetched, so both are read without the lock.
    for (auto& th : pool) th.join();
    for (const auto& f : failures) ADD_FAILURE() << f;
    EXPECT_EQ(fetched, threads * perThread);
}

}  // namespace

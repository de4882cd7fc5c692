// Local test servers on 127.0.0.1, started as child processes and stopped by the destructor.
#pragma once

#include <string>
#include <sys/types.h>
#include <map>
#include <vector>

namespace testing_support {

// The Python test site (tests/servers/site_server.py) serving `root`, with optional rules file.
struct SiteServer {
    pid_t pid = -1;
    int port = 0;
    explicit SiteServer(const std::string& root, const std::string& rulesFile = "");
    ~SiteServer();
    SiteServer(const SiteServer&) = delete;
    SiteServer& operator=(const SiteServer&) = delete;
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// A plain GET over loopback for test checks (no redirects, no TLS); returns the body.
std::string httpGet(int port, const std::string& path);

// The site server's request log: requests per path (with its query), counted as they arrive; the
// requests that read the logs left out.
std::map<std::string, int> requestLog(const SiteServer& server);

// One ordinary request, logged when its answer was sent: seconds since the server started, the path (with
// its query), the status.
struct LoggedRequest {
    double at = 0;
    std::string path;
    int status = 0;
};

// Every ordinary request so far, in the order their answers were sent.
std::vector<LoggedRequest> timedLog(const SiteServer& server);

}  // namespace testing_support

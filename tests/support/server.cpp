/*
 * Starts the Python test site as a child process and reads its logs back over HTTP. The
 * constructor returns only once the server has printed its port, so a constructed SiteServer can
 * be asked at once. requestLog and timedLog fetch the log pages with httpGet and pick out the
 * entries by their text layout, without a JSON parser, so a change in how the server formats them
 * must be matched here.
 */
#include "support/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace testing_support {

SiteServer::SiteServer(const std::string& root, const std::string& rulesFile) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::string script = std::string(MJF_SOURCE_DIR) + "/tests/servers/site_server.py";
        std::vector<std::string> args = {"python3", script, "--root", root};
        if (!rulesFile.empty()) {
            args.push_back("--rules");
            args.push_back(rulesFile);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("python3", argv.data());
        // When python3 cannot be run, the pipe closes with no line written; the port then parses
        // as 0 and the constructor throws.
        _exit(127);
    }
    close(out[1]);
    std::string line;
    char ch;
    while (read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
    close(out[0]);
    port = std::atoi(line.c_str());
    if (port <= 0) throw std::runtime_error("test server did not start");
}

SiteServer::~SiteServer() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        // Reaps the killed server, so no zombie stays behind.
        waitpid(pid, nullptr, 0);
    }
}

std::string httpGet(int port, const std::string& path) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return "";
    }
    // "Connection: close" makes the end of the stream the end of the body; no length is parsed.
    // The status is not looked at either, so an error page's body is returned like any other.
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)!write(fd, req.data(), req.size());
    std::string resp;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) resp.append(buf, static_cast<size_t>(n));
    close(fd);
    size_t body = resp.find("\r\n\r\n");
    return body == std::string::npos ? "" : resp.substr(body + 4);
}

std::map<std::string, int> requestLog(const SiteServer& server) {
    std::string stats = httpGet(server.port, "/_stats");
    std::map<std::string, int> log;
    size_t at = stats.find("\"hits\": {");
    if (at == std::string::npos) return log;
    // Steps past the 9 characters of the marker. From {"/a": 2, "/_stats": 1} the loop then keeps
    // only /a with 2, and stops at the closing brace so that later fields are not taken for paths.
    at += 9;
    // Paths reach the log percent-encoded, so no key holds a quote or a backslash.
    while ((at = stats.find('"', at)) != std::string::npos) {
        size_t end = stats.find('"', at + 1);
        std::string path = stats.substr(at + 1, end - at - 1);
        size_t colon = stats.find(':', end);
        int count = std::atoi(stats.c_str() + colon + 1);
        if (path != "/_stats" && path != "/_log") log[path] = count;
        at = stats.find_first_of(",}", colon);
        if (at == std::string::npos || stats[at] == '}') break;
    }
    return log;
}

std::vector<LoggedRequest> timedLog(const SiteServer& server) {
    const std::string text = httpGet(server.port, "/_log");
    std::vector<LoggedRequest> out;
    // Matches entries such as [1.25, "/a?x=1", 200]; the groups are the time, the path and the
    // status.
    static const std::regex entry(R"re(\[([0-9.e-]+), "([^"]*)", ([0-9]+)\])re");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it)
        out.push_back({std::stod((*it)[1]), (*it)[2], std::stoi((*it)[3])});
    return out;
}

}  // namespace testing_support

/*
 * Runs a private nginx for the tests. The constructor makes a self-signed certificate with
 * openssl, picks free ports, writes a configuration into its temporary directory, forks nginx and
 * polls until the ports accept. A start that fails because an address is in use is tried again
 * with new ports; other failures throw with nginx's log. stop() ends and reaps the child for both
 * the constructor's failure path and the destructor, and a pid of -1 means there is no child to
 * stop.
 */
#include "support/nginx.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testing_support {

namespace {

using namespace std::chrono_literals;

// The timeout message in the constructor spells this out as 15 seconds, so change both together.
constexpr auto startLimit = 15s;
constexpr auto stopLimit = 5s;
constexpr int startAttempts = 5;

// All sockets stay bound until every port is known, so the ports differ from one another.
std::vector<int> freePorts(int n) {
    std::vector<int> fds, ports;
    for (int i = 0; i < n; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // sin_port stays 0, which lets the kernel choose a free port; getsockname then reads back
        // which one it was.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            if (fd >= 0) close(fd);
            for (int f : fds) close(f);
            throw std::runtime_error("no free port on 127.0.0.1");
        }
        fds.push_back(fd);
        ports.push_back(ntohs(addr.sin_port));
    }
    for (int f : fds) close(f);
    return ports;
}

// Tells only that something is listening: the connection is closed again without a TLS handshake
// or a request.
bool accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// The quotes let nginx take a path with spaces as a single value.
std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// An httpPort of 0 leaves the plain listener out. The directory must already hold cert.pem,
// key.pem and temp/ when nginx starts on this text.
std::string config(const NginxOptions& opts, const std::string& dir, int port, int httpPort) {
    std::string c;
    // Keeps nginx in the process that was forked, so the pid from spawn() is the one to wait for
    // and to signal.
    c += "daemon off;\n";
    // One process: nothing to orphan, and no switch to an unprivileged user who could not read the temp dirs.
    c += "master_process off;\n";
    c += "pid " + quoted(dir + "/nginx.pid") + ";\n";
    c += "error_log " + quoted(dir + "/error.log") + " warn;\n";
    c += "events { worker_connections 1024; }\n";
    c += "http {\n";
    c += "  access_log off;\n";
    // Moves nginx's scratch directories out of its built-in location, which an ordinary user often
    // cannot write to. nginx creates the last level itself but needs temp/ to be there.
    for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        c += std::string("  ") + t + "_temp_path " + quoted(dir + "/temp/" + t) + ";\n";
    c += "  types { text/html html htm; text/plain txt; }\n";
    c += "  default_type application/octet-stream;\n";
    if (opts.gzip) {
        // text/html is always among the compressed types; naming it again only draws a warning.
        c += "  gzip on;\n  gzip_types text/plain;\n  gzip_min_length 1;\n";
    }
    c += "  server {\n";
    c += "    listen 127.0.0.1:" + std::to_string(port) + " ssl http2;\n";
    if (httpPort) c += "    listen 127.0.0.1:" + std::to_string(httpPort) + ";\n";
    c += "    server_name localhost;\n";
    c += "    ssl_certificate " + quoted(dir + "/cert.pem") + ";\n";
    c += "    ssl_certificate_key " + quoted(dir + "/key.pem") + ";\n";
    c += "    root " + quoted(opts.root) + ";\n";
    c += "  }\n";
    c += "}\n";
    return c;
}

// args[0] must be a full path, as execv does not search PATH. A failed exec ends the child with
// 127, which the constructor notices as an exit at start.
pid_t spawn(const std::vector<std::string>& args, const std::string& outFile) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // A test process that dies without its destructors (a crash, a kill) takes nginx along.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // Otherwise nginx would hold on to descriptors inherited from the test process, such as
        // the write end of a pipe whose reader waits for end-of-file.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which are the
        // parent's to run and flush.
        _exit(127);
    }
    return pid;
}

}  // namespace

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    // The system directories come last, so a program found on PATH wins.
    std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Without a further colon, start moves past the end and the loop stops. For "/a:/b", of
        // length 5, start goes 0, 3, 6.
        start = colon == std::string::npos ? dirs.size() + 1 : colon + 1;
        // An empty entry, as an unset PATH leaves at the front, is skipped and not taken as the
        // current directory.
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

NginxServer::NginxServer(const NginxOptions& opts) {
    std::string nginx = findProgram("nginx");
    if (nginx.empty())
        throw std::runtime_error("nginx not found on PATH, in /usr/sbin or /sbin: install nginx-light (scripts/setup)");
    std::string openssl = findProgram("openssl");
    if (openssl.empty()) throw std::runtime_error("openssl not found on PATH: install openssl (scripts/setup)");

    certFile = dir_.file("cert.pem");
    // -nodes leaves the key without a passphrase, so nginx can start unattended. Clients match the
    // host against subjectAltName, hence both the name and the address.
    RunResult cert = run({.argv = {openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                   dir_.file("key.pem"), "-out", certFile, "-days", "2", "-subj", "/CN=localhost",
                                   "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                          .timeoutSeconds = 60});
    if (cert.status != 0) throw std::runtime_error("openssl could not make the test certificate: " + cert.err);
    mkdir(dir_.file("temp").c_str(), 0755);

    const std::string conf = dir_.file("nginx.conf");
    const std::string errorLog = dir_.file("error.log");
    for (int attempt = 1;; ++attempt) {
        std::vector<int> ports = freePorts(opts.plainHttp ? 2 : 1);
        port = ports[0];
        httpPort = opts.plainHttp ? ports[1] : 0;
        writeFile(conf, config(opts, dir_.path, port, httpPort));
        // Emptied for each attempt, or an "Address already in use" from the last one would be
        // found again and cause a needless retry.
        writeFile(errorLog, "");
        // -e: messages from before the configuration is read go to our log too, not to the system's.
        pid = spawn({nginx, "-e", errorLog, "-p", dir_.path + "/", "-c", conf}, dir_.file("nginx.out"));

        std::string why;
        const auto deadline = std::chrono::steady_clock::now() + startLimit;
        while (true) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                // The child has been reaped and its number may be reused, so stop() must not
                // signal it.
                pid = -1;
                why = "nginx exited at start";
                break;
            }
            if (accepts(port) && (!httpPort || accepts(httpPort))) return;
            if (std::chrono::steady_clock::now() > deadline) {
                why = "nginx did not accept connections within 15 seconds";
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        // A constructor that throws gets no destructor call, so the child is ended here. It also
        // has to be gone before the logs are read and the next attempt overwrites them.
        stop();
        std::string log = readFile(errorLog) + readFile(dir_.file("nginx.out"));
        // Someone else may have taken a port between our probe and nginx's bind.
        if (attempt < startAttempts && log.find("Address already in use") != std::string::npos) continue;
        // Reached for any other cause, and for a port conflict on the fifth attempt.
        throw std::runtime_error(why + ": " + log);
    }
}

NginxServer::~NginxServer() { stop(); }

void NginxServer::stop() {
    // Makes a second call harmless, and keeps kill() from getting 0 or -1, which stand for a
    // process group or for every process it may signal.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + stopLimit;
    while (waitpid(pid, nullptr, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            // nginx ignored SIGTERM for five seconds. The blocking wait that follows reaps it, so
            // no zombie is left.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid = -1;
}

}  // namespace testing_support

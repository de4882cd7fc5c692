// A local nginx on 127.0.0.1 serving a directory over TLS with HTTP/2, under a throwaway certificate.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/process.h"

namespace testing_support {

struct NginxOptions {
    std::string root;        // the directory served
    bool gzip = false;       // compress text answers for clients that accept gzip
    bool plainHttp = false;  // also listen for plain HTTP/1.1, on `httpPort`
};

struct NginxServer {
    pid_t pid = -1;
    int port = 0;          // https; "h2" and "http/1.1" offered by ALPN
    int httpPort = 0;      // plain HTTP/1.1, 0 unless asked for
    std::string certFile;  // self-signed, CN=localhost, valid for localhost and 127.0.0.1, for two days

    // Throws std::runtime_error with the reason (a missing program, nginx's own complaint) when it cannot start.
    // nginx is killed when the constructing thread ends, so build it on a thread that outlives it.
    explicit NginxServer(const NginxOptions& opts);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "https://" + host + ":" + std::to_string(port) + path;
    }
    std::string httpUrl(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(httpPort) + path;
    }

private:
    TempDir dir_;
    void stop();
};

// The full path of a program on PATH or in the system's sbin directories (nginx lives there); empty when absent.
std::string findProgram(const std::string& name);

}  // namespace testing_support

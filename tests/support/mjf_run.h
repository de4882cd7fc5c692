// One run of the program under test in a working directory of its own, against a test site: what it
// printed, how it ended, what it left in the directory and what it asked the site for.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/server.h"

namespace testing_support {

// A sanitizer's allocator keeps freed memory in quarantine and adds shadow memory: a run's peak memory
// means something on the plain build only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// The words that run a program as the unprivileged user nobody, for tests that run as root.
inline const std::vector<std::string> asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// Members are in the order designated initializers must follow.
struct MjfRun {
    const SiteServer* site = nullptr;   // the site whose requests the result reports; null: none
    std::optional<std::string> config;  // written to mjf.yml first; nullopt: the directory's own, if any
    std::vector<std::string> args;      // after the program's name
    std::optional<std::string> input = "n\n";  // the answer to the extended-mode question; nullopt: /dev/null
    // As RunOptions has them.
    std::map<std::string, std::optional<std::string>> env;
    bool pty = false;
    int ptyColumns = 0;
    int timeoutSeconds = 120;
    int signal = 0;
    int signalAfterMs = 0;
    std::string signalOnOutput;
    std::vector<std::string> under;  // a command the program runs under, with its words ("setpriv", ...)
    std::string subdir;              // run in this directory under the working directory, made if missing
    bool timed = false;              // report the site's timed log of the run too
};

struct MjfResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
    bool timedOut = false;
    long maxRssKiB = 0;
    double seconds = 0;  // from start to end
    // Everything the directory holds after the run, by path under it: a regular file with its bytes, a
    // directory as "name/", anything else (a link, a FIFO) with no bytes. Links are not followed.
    std::map<std::string, std::string> files;
    std::map<std::string, int> requests;  // the site's requests during the run, per path with its query
    std::vector<LoggedRequest> timed;     // those answered during the run, when asked for

    std::string file(const std::string& path) const;  // its bytes; empty when it is not there
    bool holds(const std::string& path) const;        // a file, a directory or anything else
    std::set<std::string> names(const std::string& dir = "") const;  // the entries right under dir
    int requestsTo(const std::string& path) const;
    int requestCount() const;
};

// Runs `program` in `work`, which a test may have prepared or an earlier run used.
MjfResult runProgram(const std::string& program, const TempDir& work, const MjfRun& run);

// The end-to-end targets define where the program under test is. Without a directory of the test's,
// the run has a fresh one, gone once the result is back.
#ifdef MJF_BINARY
inline MjfResult mjf(const TempDir& work, const MjfRun& run) { return runProgram(MJF_BINARY, work, run); }
inline MjfResult mjf(const MjfRun& run) { return runProgram(MJF_BINARY, TempDir(), run); }
#endif

}  // namespace testing_support

// Runs a program as a child process for tests: arguments, environment, directory, input; captures output.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct RunOptions {
    std::vector<std::string> argv;  // argv[0] is the program path
    std::string cwd;
    std::map<std::string, std::optional<std::string>> env;  // nullopt unsets the variable
    std::optional<std::string> input;                       // nullopt: standard input is /dev/null
    bool pty = false;                                       // standard output on a pseudo-terminal
    int ptyColumns = 0;                                     // its width; 0 leaves it unset
    int timeoutSeconds = 120;
    int signal = 0;           // sent to the program once, signalAfterMs after it started
    int signalAfterMs = 0;
    std::string signalOnOutput;  // or, when set, as soon as its standard output holds this text
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
    bool timedOut = false;
    long maxRssKiB = 0;  // the program's peak resident memory
};

RunResult run(const RunOptions& opts);

// A fresh empty directory under the system's temporary directory; removed by the destructor.
struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path + "/" + name; }
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
bool exists(const std::string& path);

}  // namespace testing_support

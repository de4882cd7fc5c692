// Files that appear whole or not at all: written under a short temporary name, renamed when complete.
#pragma once

#include <string>
#include <string_view>

namespace utils {

// A file written under a temporary name of its own (".mjf-<pid>-<n>.tmp", short whatever the final
// name) in the directory of its final path, and renamed into place only when complete. The temporary
// file is removed on failure, when the object goes without commit(), on SIGINT or SIGTERM while it
// exists (the process then ends as that signal ends it), and after a SIGKILL by the next run's
// removeStalePendingFiles().
class PendingFile {
public:
    explicit PendingFile(std::string finalPath);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Each false result comes with `err` set to the path concerned and the system's reason.
    bool open(std::string* err);
    bool write(std::string_view data, std::string* err);
    bool commit(std::string* err);
    void abandon();

    const std::string& finalPath() const { return final_; }

private:
    bool failWith(const std::string& path, std::string* err);

    std::string final_;
    std::string temp_;
    int fd_ = -1;
    int slot_ = -1;
};

// Removes the temporary files that runs ended by SIGKILL left in `dir`: those whose process is gone.
void removeStalePendingFiles(const std::string& dir = ".");

}  // namespace utils

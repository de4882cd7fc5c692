/*
 * Launches the program through the process helper and gathers the outcome into one MjfResult.
 * runProgram prepares the directory, reads the site's logs, runs the program to its end, then
 * reads the directory and the logs again; the requests reported are the difference between the two
 * readings. Another client of the same site during that time is therefore counted too. The query
 * methods use only the maps in the result, so they still answer once the directory and the site
 * are gone.
 */
#include "support/mjf_run.h"

#include <chrono>
#include <filesystem>

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// What the directory holds. A run beside this one may be writing there: an entry that goes while the
// directory is read is passed over, or read as empty.
std::map<std::string, std::string> filesUnder(const std::string& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Keys are relative to root, which must not end in a slash: under "/tmp/x" the entry
        // "/tmp/x/a/b" becomes "a/b".
        const std::string name = it->path().string().substr(root.size() + 1);
        const fs::file_status st = it->symlink_status(ec);
        // The increment that follows sets ec anew, so one failed status does not end the walk.
        if (ec) continue;
        if (fs::is_directory(st)) out[name + "/"];
        else if (fs::is_regular_file(st)) out[name] = readFile(it->path());
        else out[name];
    }
    return out;
}

std::map<std::string, int> since(const std::map<std::string, int>& before, const std::map<std::string, int>& after) {
    std::map<std::string, int> out;
    for (const auto& [path, n] : after) {
        const auto was = before.find(path);
        // A path at 2 before and 5 after gives 3; one first seen after gives its whole count; an
        // unchanged one is left out.
        const int added = n - (was == before.end() ? 0 : was->second);
        if (added > 0) out[path] = added;
    }
    return out;
}

}  // namespace

MjfResult runProgram(const std::string& program, const TempDir& work, const MjfRun& run) {
    if (run.config) writeFile(work.file("mjf.yml"), *run.config);
    std::string cwd = work.path;
    if (!run.subdir.empty()) {
        cwd = work.file(run.subdir);
        fs::create_directories(cwd);
    }
    RunOptions opts{.argv = run.under,
                    .cwd = cwd,
                    .env = run.env,
                    .input = run.input,
                    .pty = run.pty,
                    .ptyColumns = run.ptyColumns,
                    .timeoutSeconds = run.timeoutSeconds,
                    .signal = run.signal,
                    .signalAfterMs = run.signalAfterMs,
                    .signalOnOutput = run.signalOnOutput};
    // The wrapper's words come first: with `under` set, its first word is what gets executed and
    // the program is one of its arguments.
    opts.argv.push_back(program);
    opts.argv.insert(opts.argv.end(), run.args.begin(), run.args.end());

    std::map<std::string, int> before;
    size_t answered = 0;
    if (run.site) before = requestLog(*run.site);
    if (run.site && run.timed) answered = timedLog(*run.site).size();
    const auto started = std::chrono::steady_clock::now();
    RunResult r = testing_support::run(opts);
    MjfResult out{.status = r.status,
                  .out = std::move(r.out),
                  .err = std::move(r.err),
                  .timedOut = r.timedOut,
                  .maxRssKiB = r.maxRssKiB,
                  .seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
    out.files = filesUnder(work.path);
    if (run.site) out.requests = since(before, requestLog(*run.site));
    if (run.site && run.timed) {
        std::vector<LoggedRequest> log = timedLog(*run.site);
        // The log is in answer order, so its first `answered` entries predate the run. The min
        // keeps the start inside a log that came back shorter.
        out.timed.assign(log.begin() + static_cast<std::ptrdiff_t>(std::min(answered, log.size())), log.end());
    }
    return out;
}

std::string MjfResult::file(const std::string& path) const {
    const auto it = files.find(path);
    return it == files.end() ? "" : it->second;
}

bool MjfResult::holds(const std::string& path) const { return files.count(path) > 0 || files.count(path + "/") > 0; }

std::set<std::string> MjfResult::names(const std::string& dir) const {
    const std::string prefix = dir.empty() || dir.ends_with("/") ? dir : dir + "/";
    std::set<std::string> out;
    for (const auto& [path, bytes] : files) {
        if (!path.starts_with(prefix) || path.size() == prefix.size()) continue;
        const std::string rest = path.substr(prefix.size());
        const size_t slash = rest.find('/');
        // With "a/", "a/b", "a/c/" and "a/c/d" held, names("a") gives "b" and "c/": a slash may
        // only be the last character of what is left.
        if (slash == std::string::npos || slash + 1 == rest.size()) out.insert(rest);
    }
    return out;
}

int MjfResult::requestsTo(const std::string& path) const {
    const auto it = requests.find(path);
    return it == requests.end() ? 0 : it->second;
}

int MjfResult::requestCount() const {
    int n = 0;
    for (const auto& [path, count] : requests) n += count;
    return n;
}

}  // namespace testing_support

#include "scrapers/book/store.h"

#include <algorithm>
#include <unordered_map>

#include "scrapers/page/url.h"
#include "utils/console.h"
#include "utils/utf8.h"

namespace scrapers {

namespace {

// The title as a file name with this extension, " (n)" before it past the first.
std::string numberedName(std::string_view title, int n, std::string_view extension) {
    if (n == 1) return bookFileName(title, extension);
    return bookFileName(title, " (" + std::to_string(n) + ")" + std::string(extension));
}

// A second run writing the same chunks would mix two books, or fail on each other's files.
void mustLock(RunLock& lock, const std::string& path, const std::string& what) {
    long holder = 0;
    switch (lock.take(path, &holder)) {
        case RunLock::Outcome::Busy:
            utils::fail(utils::msg::RunLocked, {std::string_view(utils::excerpt(what)), static_cast<int64_t>(holder)});
        case RunLock::Outcome::NotAFile: utils::fail(utils::msg::LockNotAFile, {std::string_view(utils::excerpt(path))});
        case RunLock::Outcome::Taken:
        case RunLock::Outcome::Unavailable: return;
    }
}

void warnState(std::string_view line, const std::string& dir, const std::string& why) {
    utils::warn(line, {std::string_view(utils::excerpt(dir + "/state.tsv")), std::string_view(why)});
}

}  // namespace

ChunkStore::ChunkStore(bool resume, std::string dir) : resume_(resume), path_(std::move(dir)) {}

void ChunkStore::mustLockShared() {
    if (!resume_) mustLock(lock_, ".mjf.lock", path_);
}

void ChunkStore::mustOpenBook(std::string_view title, std::string_view catalogueKey) {
    state_.catalogue = catalogueKey;
    title_ = title;
    const auto another = [&](const std::string& owner) { return !owner.empty() && owner != catalogueKey; };
    for (number_ = 1;; ++number_) {
        if (!another(fileOwner(bookFile(".txt"))) && !another(fileOwner(bookFile(".epub"))) &&
            !(resume_ && another(folderOwner(path_ + "/" + numberedName(title_, number_, "")))))
            break;
    }
    if (number_ > 1)
        utils::warn(utils::msg::NameTaken,
                    {std::string_view(utils::excerpt(bookFileName(title))), std::string_view(utils::excerpt(bookFile(".txt")))});
    if (!resume_) return;
    path_.append("/").append(numberedName(title_, number_, ""));
    dir_ = std::make_unique<ChunkDir>(path_);
    mustLock(lock_, path_ + "/.lock", path_);
    std::string why;
    earlier_ = dir_->readState(&why);
    if (!why.empty()) warnState(utils::msg::StateUnreadable, path_, why);
    // A state that names another catalogue was not chosen above; one of no catalogue is no help either.
    if (earlier_ && earlier_->catalogue != catalogueKey) earlier_.reset();
}

std::string ChunkStore::bookFile(std::string_view extension) const { return numberedName(title_, number_, extension); }

void ChunkStore::markBookFile(const std::string& path) const { markOwner(path, state_.catalogue); }

std::optional<bool> ChunkStore::rememberedAnswer() const {
    if (earlier_ && (earlier_->answer == "y" || earlier_->answer == "n")) return earlier_->answer == "y";
    return std::nullopt;
}

const ChunkDir& ChunkStore::dir() {
    if (!dir_) {
        dir_ = std::make_unique<ChunkDir>(path_);
        // A state file an older run left in the shared directory: its chunks are being replaced.
        dir_->removeStaleState();
    }
    return *dir_;
}

namespace {

// A body this much shorter than the book's median is a placeholder ("本章正在更新中"), not a chapter.
constexpr uint64_t placeholderShare = 5;
// How far back from the last run's newest chapter a short one may be a placeholder.
constexpr int64_t placeholderReach = 20;

uint64_t bodyBytes(const ChunkRecord& r) { return r.size - std::min(r.size, r.titleBytes + 2); }

uint64_t medianBody(const std::map<int64_t, ChunkRecord>& chunks) {
    std::vector<uint64_t> sizes;
    sizes.reserve(chunks.size());
    for (const auto& [n, r] : chunks) sizes.push_back(bodyBytes(r));
    if (sizes.empty()) return 0;
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
    return sizes[sizes.size() / 2];
}

}  // namespace

ChunkStore::Reused ChunkStore::reuse(const std::vector<std::string>& urls, const std::string& answer, int64_t recheck) {
    Reused out;
    out.titleBytes.assign(urls.size(), -1);
    out.recheck.assign(urls.size(), 0);
    if (!resume_) return out;
    // Each chunk of the earlier run by its chapter's page.
    std::unordered_map<std::string, int64_t> byPage;
    if (earlier_)
        for (const auto& [n, r] : earlier_->chunks) byPage.emplace(r.page, n);
    const uint64_t median = earlier_ ? medianBody(earlier_->chunks) : 0;
    // A placeholder is what the newest chapters of the last run may have been; further back, a short
    // chapter (a preface, a volume's title) is what it is, and is not fetched again on every update.
    const int64_t newestBefore = earlier_ && !earlier_->chunks.empty() ? earlier_->chunks.rbegin()->first : 0;
    std::vector<std::pair<int64_t, int64_t>> moves;
    std::vector<size_t> reused;
    for (size_t i = 0; !byPage.empty() && i < urls.size(); ++i) {
        std::optional<URL> u = parseURL(urls[i]);
        auto found = u ? byPage.find(samePageKey(*u)) : byPage.end();
        if (found == byPage.end()) continue;
        const int64_t from = found->second, to = static_cast<int64_t>(i) + 1;
        ChunkRecord r = earlier_->chunks.at(from);
        byPage.erase(found);  // a page listed twice has one chunk, for its first place
        if (from != to) moves.emplace_back(from, to);
        out.titleBytes[i] = static_cast<int64_t>(r.titleBytes);
        out.recheck[i] = r.incomplete || (from > newestBefore - placeholderReach && bodyBytes(r) * placeholderShare < median);
        reused.push_back(i);
        state_.chunks[to] = std::move(r);
    }
    // The newest chapters written may have changed since: the site's corrections come there first.
    for (auto it = reused.rbegin(); it != reused.rend() && it - reused.rbegin() < recheck; ++it) out.recheck[*it] = 1;
    if (!moves.empty() && !dir().renumber(moves)) {
        // What could not be moved is fetched again.
        for (const auto& [from, to] : moves) {
            out.titleBytes[static_cast<size_t>(to - 1)] = -1;
            state_.chunks.erase(to);
        }
    }
    rechecked_.assign(urls.size(), 0);
    for (size_t i = 0; i < urls.size(); ++i) {
        if (out.titleBytes[i] < 0) out.recheck[i] = 0;
        rechecked_[i] = out.recheck[i];
        if (out.titleBytes[i] >= 0 && !out.recheck[i]) ++out.taken;
    }
    state_.answer = answer;
    std::string why;
    (void)dir();
    recording_ = dir_->startState(state_, &why);
    if (!recording_) warnState(utils::msg::StateUnwritable, path_, why);
    utils::yellow(utils::msg::Reusing, {out.taken, static_cast<int64_t>(urls.size()) - out.taken});
    return out;
}

bool ChunkStore::write(int64_t number, std::string_view title, std::string_view body, std::string_view pageKey,
                       bool incomplete, std::string* err) const {
    // A chapter downloaded again with the text it had stays the file it was.
    const auto i = static_cast<size_t>(number - 1);
    if (i < rechecked_.size() && rechecked_[i] && !incomplete) {
        std::string before;
        if (dir_->read(number, before) && before.size() == title.size() + 2 + body.size() && before.starts_with(title) &&
            before.compare(title.size(), 2, "\n\n") == 0 && std::string_view(before).substr(title.size() + 2) == body)
            return true;
    }
    if (!recording_) return dir_->write(number, title, body, err, nullptr);
    ChunkRecord record{std::string(pageKey)};
    record.incomplete = incomplete;
    if (!dir_->write(number, title, body, err, &record)) return false;
    dir_->record(number, record);
    return true;
}

void ChunkStore::forgetAnswer() {
    if (!recording_) return;
    state_.answer.clear();
    std::string why;
    (void)dir_->startState(state_, &why);
}

void ChunkStore::reportMissing(const std::vector<char>& written, int64_t jump) const {
    if (resume_ && !recording_) {
        // Nothing of this run is remembered: a rerun fetches them again, as without resume.
        std::vector<char> missing(written.size());
        for (size_t i = 0; i < written.size(); ++i) missing[i] = !written[i];
        auto [count, numbers] = chapterNumbers(missing);
        if (count > 0) utils::complain(utils::msg::ChaptersMissingUnrecorded, {count, std::string_view(numbers)});
        return;
    }
    if (resume_) {
        std::vector<char> missing(written.size());
        for (size_t i = 0; i < written.size(); ++i) missing[i] = !written[i];
        auto [count, numbers] = chapterNumbers(missing);
        if (count > 0) utils::yellow(utils::msg::ChaptersMissing, {count, std::string_view(numbers)});
        return;
    }
    int64_t missing = 0;
    for (size_t i = 0; i < written.size(); ++i)
        if (!written[i] && static_cast<int64_t>(i) >= jump) ++missing;
    if (missing > 0) utils::complain(utils::msg::MissingHint, {missing});
}

std::string ChunkStore::afterInterrupt() const {
    if (resume_) return " 章已完整保存在 " + path_ + "/，再次运行将只下载其余的章节\n";
    return " 章已完整保存在 " + path_ +
           "/；未设置 resume，再次运行将重新下载全部章节（在 mjf.yml 中设置 resume: true，下次中断后再次运行就只需下载其余的章节）\n";
}

bool ChunkStore::cleanUp(const std::vector<char>& written, bool keep) const {
    // A followed book's chunks are its cache, kept for the next update.
    if (keep || resume_ || !dir_) return true;
    return dir_->removeWritten(written);
}

}  // namespace scrapers

#include "scrapers/book/store.h"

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
    path_ += "/" + numberedName(title_, number_, "");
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

std::vector<int64_t> ChunkStore::reuse(const std::vector<std::string>& urls, const std::string& answer) {
    std::vector<int64_t> titleBytes(urls.size(), -1);
    if (!resume_) return titleBytes;
    int64_t count = 0;
    for (size_t i = 0; earlier_ && i < urls.size(); ++i) {
        auto found = earlier_->chunks.find(static_cast<int64_t>(i) + 1);
        if (found == earlier_->chunks.end()) continue;
        std::optional<URL> u = parseURL(urls[i]);
        if (!u || found->second.page != samePageKey(*u)) continue;
        state_.chunks.insert(*found);
        titleBytes[i] = static_cast<int64_t>(found->second.titleBytes);
        ++count;
    }
    state_.answer = answer;
    std::string why;
    (void)dir();
    recording_ = dir_->startState(state_, &why);
    if (!recording_) warnState(utils::msg::StateUnwritable, path_, why);
    utils::yellow(utils::msg::Reusing, {count, static_cast<int64_t>(urls.size()) - count});
    return titleBytes;
}

bool ChunkStore::write(int64_t number, std::string_view title, std::string_view body, std::string_view pageKey,
                       std::string* err) const {
    ChunkRecord record{std::string(pageKey)};
    if (!dir_->write(number, title, body, err, &record)) return false;
    if (recording_) dir_->record(number, record);
    return true;
}

void ChunkStore::forgetAnswer() {
    if (!recording_) return;
    state_.answer.clear();
    std::string why;
    (void)dir_->startState(state_, &why);
}

void ChunkStore::reportMissing(const std::vector<char>& written, int64_t jump) const {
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

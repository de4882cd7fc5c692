// mjf-layout against the corpus of tests/layout/sites.py: on each book site it writes a layout with which
// mjf makes the very book the family's reference layout makes; each site to refuse it refuses, with its
// reason. The reference layouts are checked on their own first, against the true text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "corpus.h"
#include "support/mjf_run.h"
#include "support/site.h"

namespace {

using namespace testing_support;
using corpus::Family;

std::string familyName(const testing::TestParamInfo<std::string>& info) { return info.param; }

// The family's site on a server of its own.
struct Served {
    const Family& family;
    SiteServer server;
    explicit Served(const std::string& name)
        : family(corpus::family(name)), server(family.dir + "/site", family.rules) {}
    std::string catalogue() const { return server.url(family.catalogue); }
};

// mjf with the reference layout, in a directory of its own.
MjfResult referenceRun(const Served& s) {
    return mjf({.site = &s.server,
                .config = s.family.reference(),
                .args = {s.catalogue()},
                .input = s.family.answer + "\n"});
}

// A home and a configuration folder of the run's own, so that no layout saved by another run is tried.
std::map<std::string, std::optional<std::string>> freshHome(const TempDir& work) {
    std::filesystem::create_directories(work.file("home"));
    std::filesystem::create_directories(work.file("config"));
    return {{"HOME", work.file("home")}, {"XDG_CONFIG_HOME", work.file("config")}};
}

MjfResult findLayout(const Served& s, const TempDir& work, std::vector<std::string> flags = {}) {
    flags.push_back(s.catalogue());
    return runProgram(MJF_LAYOUT_BINARY, work,
                      {.site = &s.server, .args = flags, .input = std::nullopt, .env = freshHome(work), .subdir = "book"});
}

// Files the run left under the configuration folder.
std::vector<std::string> savedLayouts(const MjfResult& r) {
    std::vector<std::string> out;
    for (const auto& [path, bytes] : r.files)
        if (path.starts_with("config/") && !path.ends_with("/")) out.push_back(path);
    return out;
}

// Where two books part: the line of each, with its number, in place of two whole books in the log.
std::string firstDifference(const std::string& a, const std::string& b) {
    if (a == b) return "";
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const size_t from = at == 0 ? 0 : a.rfind('\n', at - 1) + 1;  // npos + 1 is 0: the first line
    const auto lineOf = [from](const std::string& s) { return s.substr(from, s.find('\n', from) - from); };
    return "line " + std::to_string(std::count(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(from), '\n') + 1) +
           ":\n  found:     " + lineOf(a) + "\n  reference: " + lineOf(b) + "\n(" + std::to_string(a.size()) + " and " +
           std::to_string(b.size()) + " bytes)";
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
    return out;
}

TEST(LayoutCorpusTest, HoldsTheFamiliesTheIssueAsksFor) {
    ASSERT_GE(corpus::bookNames().size(), 30u);
    ASSERT_GE(corpus::refusalNames().size(), 5u);
    for (const std::string& name : corpus::names()) {
        const Family& f = corpus::family(name);
        if (!f.book) {
            EXPECT_FALSE(f.reason.empty()) << name;
            continue;
        }
        EXPECT_GE(f.chapters.size(), 6u) << name;
        EXPECT_LE(f.chapters.size(), 15u) << name;
        EXPECT_FALSE(f.title.empty()) << name;
        EXPECT_TRUE(exists(f.dir + "/reference.yml")) << name;
    }
}

// The same paragraph in two places of the corpus's text would read as a junk line recurring.
TEST(LayoutCorpusTest, NoParagraphRepeatsWithinABook) {
    for (const std::string& name : corpus::bookNames()) {
        const Family& f = corpus::family(name);
        std::set<std::string> seen;
        for (const corpus::ChapterTruth& c : f.chapters)
            for (const std::string& p : c.paragraphs) EXPECT_TRUE(seen.insert(p).second) << name << ": " << p;
    }
}

class LayoutReferenceTest : public testing::TestWithParam<std::string> {};

TEST_P(LayoutReferenceTest, GivesTheTrueBook) {
    const Served s(GetParam());
    const MjfResult r = referenceRun(s);
    ASSERT_EQ(r.status, 0) << r.err;
    // A careful layout leaves mjf nothing to warn about: no unknown key, no empty body, no missing page.
    EXPECT_EQ(r.err, "");
    const std::set<std::string> left = r.names();
    ASSERT_TRUE(r.holds(s.family.title + ".txt")) << joined(std::vector<std::string>(left.begin(), left.end()));
    const std::string book = r.file(s.family.title + ".txt");
    EXPECT_EQ(firstDifference(book, corpus::trueBook(s.family)), "");
    for (const std::string& junk : s.family.junk) EXPECT_FALSE(has(book, junk)) << junk;
}

INSTANTIATE_TEST_SUITE_P(Corpus, LayoutReferenceTest, testing::ValuesIn(corpus::bookNames()), familyName);

class LayoutFinderTest : public testing::TestWithParam<std::string> {};

TEST_P(LayoutFinderTest, WritesALayoutThatGivesTheReferenceBook) {
    const Served s(GetParam());
    TempDir work;
    const MjfResult found = findLayout(s, work);
    ASSERT_EQ(found.status, 0) << found.err;
    ASSERT_TRUE(found.holds("book/mjf.yml")) << found.err;
    // The preview names the book and its first and last chapters.
    for (const std::string& shown : {s.family.title, s.family.chapters.front().title, s.family.chapters.back().title})
        EXPECT_TRUE(has(found.out, shown)) << shown << " is not in the preview:\n" << found.out;
    EXPECT_FALSE(savedLayouts(found).empty()) << "the layout is not saved among the user's layouts";
    // The catalogue's own pages, and at most 30 more.
    int others = 0;
    std::string asked;
    for (const auto& [path, n] : found.requests) {
        asked += "\n" + path + " " + std::to_string(n);
        if (std::find(s.family.pages.begin(), s.family.pages.end(), path) == s.family.pages.end()) others += n;
    }
    EXPECT_LE(others, 30) << asked;

    const MjfResult a = runProgram(MJF_BINARY, work,
                                   {.site = &s.server, .args = {s.catalogue()}, .input = s.family.answer + "\n", .subdir = "book"});
    ASSERT_EQ(a.status, 0) << a.err << "\nmjf.yml:\n" << found.file("book/mjf.yml");
    const MjfResult b = referenceRun(s);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(firstDifference(a.file("book/" + s.family.title + ".txt"), b.file(s.family.title + ".txt")), "")
        << "mjf.yml:\n" << found.file("book/mjf.yml");
}

INSTANTIATE_TEST_SUITE_P(Corpus, LayoutFinderTest, testing::ValuesIn(corpus::bookNames()), familyName);

class LayoutRefusalTest : public testing::TestWithParam<std::string> {};

TEST_P(LayoutRefusalTest, WritesNothingAndSaysWhy) {
    const Served s(GetParam());
    TempDir work;
    const MjfResult found = findLayout(s, work);
    EXPECT_EQ(found.status, 2);
    EXPECT_FALSE(found.holds("book/mjf.yml"));
    EXPECT_EQ(joined(savedLayouts(found)), "");
    EXPECT_TRUE(has(found.err, s.family.reason)) << "the reason must name “" << s.family.reason << "”:\n" << found.err;
    // A refusal is an answer about the site, not the usage text.
    EXPECT_FALSE(has(found.err, "用法")) << found.err;
}

INSTANTIATE_TEST_SUITE_P(Corpus, LayoutRefusalTest, testing::ValuesIn(corpus::refusalNames()), familyName);

// An mjf.yml of the user's stays unless -f is given.
TEST(LayoutFinderFileTest, KeepsAnExistingLayoutWithoutForce) {
    const Served s(corpus::bookNames().front());
    TempDir work;
    std::filesystem::create_directories(work.file("book"));
    writeFile(work.file("book/mjf.yml"), "# mine\n");
    const MjfResult kept = findLayout(s, work);
    EXPECT_EQ(kept.status, 2);
    EXPECT_EQ(kept.file("book/mjf.yml"), "# mine\n");
    const MjfResult forced = findLayout(s, work, {"-f"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(forced.file("book/mjf.yml"), "# mine\n");
}

// --check shows what each selector picks and says whether the layout proves out, writing nothing.
TEST(LayoutFinderFileTest, ChecksALayoutSelectorBySelector) {
    const Served s("ads_nav_in_body");
    TempDir work;
    std::filesystem::create_directories(work.file("book"));
    writeFile(work.file("book/mjf.yml"), s.family.reference());
    const MjfResult good = findLayout(s, work, {"--check"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_TRUE(has(good.out, "book.contentlist '#list dd>a'：11 个：“第1章")) << good.out;
    EXPECT_TRUE(has(good.out, "chapter.drop 'script, .ad, .bottem, ins'：5 个")) << good.out;
    EXPECT_TRUE(has(good.out, "mjf.yml 在这些页面上通过验证")) << good.out;
    EXPECT_FALSE(has(good.out, "已写入")) << good.out;
    EXPECT_EQ(good.file("book/mjf.yml"), s.family.reference());

    // The shipped default looks for the body in #content, which this site has not.
    writeFile(work.file("book/mjf.yml"), readFile(std::string(MJF_SOURCE_DIR) + "/config/info-list.yml"));
    const MjfResult bad = findLayout(s, work, {"--check"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(has(bad.out, "chapter.content '#content'：0 个")) << bad.out;
    EXPECT_TRUE(has(bad.err, "没有找到正文")) << bad.err;
    EXPECT_EQ(joined(savedLayouts(bad)), "");
}

// The layout written for a host is saved, and tried first the next time, as it is.
TEST(LayoutFinderFileTest, TriesTheLayoutSavedForTheHostFirst) {
    const Served s("ads_nav_in_body");
    TempDir work;
    const MjfResult first = findLayout(s, work);
    ASSERT_EQ(first.status, 0) << first.err;
    const std::vector<std::string> saved = savedLayouts(first);
    ASSERT_EQ(saved.size(), 1u);
    // A hand-mended layout for the host: the user's choice stands.
    const std::string mended = first.file(saved.front()) + "# mended by hand\n";
    writeFile(work.file(saved.front()), mended);
    const MjfResult again = findLayout(s, work, {"-f"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(has(again.out, "已知的布局 " + work.file(saved.front()))) << again.out;
    EXPECT_EQ(again.file("book/mjf.yml"), mended);
}

}  // namespace

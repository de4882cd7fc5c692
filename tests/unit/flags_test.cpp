/*
 * Feeds command lines to parseFlags and checks what arrives: the numbers, the dry switch, the
 * words left over, or the exact error text. The flags write into globals of scrapers, so parse
 * sets those to the defaults before each run and copies them out afterwards. The last test
 * compares the usage block and version line with stored texts, and the README with the usage
 * block.
 */
#include <gtest/gtest.h>

#include "version.h"
#include "cmd/root.h"
#include "scrapers/run/scraper.h"
#include "support/process.h"
#include "support/texts.h"

namespace {

struct Settings {
    int64_t jump = 0, threads = 16, retry = 5;
    bool dry = false;
    std::vector<std::string> args;
    std::string error;
};

Settings parse(const std::vector<std::string>& words) {
    // A flag that the words do not name keeps the value set here; without the reset a case would
    // see the numbers of the one before. The cases expect these same defaults, 0, 16, 5 and false.
    scrapers::Jump = 0;
    scrapers::Threads = 16;
    scrapers::Retry = 5;
    scrapers::Dry = false;
    auto outcome = cmd::parseFlags(cmd::rootFlags(), words);
    return {scrapers::Jump, scrapers::Threads, scrapers::Retry, scrapers::Dry, outcome.args,
            outcome.error.value_or("")};
}

const std::string U = "http://127.0.0.1/book/1/";

TEST(FlagsTest, SettingsFromWords) {
    struct Case {
        std::vector<std::string> words;
        int64_t jump, threads, retry;
        bool dry;
        std::vector<std::string> args;
    };
    // A number may carry a base prefix, and a leading 0 alone means octal: 010 is 8 and 0x_1F is
    // 31. A repeated flag keeps its last value. A flag that needs a value takes the next word even
    // when it starts with a dash, as in -r -1. dry takes a value only after an equals sign, so in
    // --dry false the word false stays an argument. Two dashes end the flags; one dash alone is an
    // argument.
    const std::vector<Case> cases = {
        {{U}, 0, 16, 5, false, {U}},
        {{"-t8", U}, 0, 8, 5, false, {U}},
        {{"-t", "8", U}, 0, 8, 5, false, {U}},
        {{"-t=8", U}, 0, 8, 5, false, {U}},
        {{"--threads", "8", U}, 0, 8, 5, false, {U}},
        {{"--threads=8", U}, 0, 8, 5, false, {U}},
        {{U, "-t8"}, 0, 8, 5, false, {U}},
        {{U, "--threads", "8"}, 0, 8, 5, false, {U}},
        {{"-t", "4", "-t", "8", U}, 0, 8, 5, false, {U}},
        {{"-j", "0x10", U}, 16, 16, 5, false, {U}},
        {{"-j", "010", U}, 8, 16, 5, false, {U}},
        {{"-j", "0b101", U}, 5, 16, 5, false, {U}},
        {{"-j", "0o17", U}, 15, 16, 5, false, {U}},
        {{"-j", "1_000", U}, 1000, 16, 5, false, {U}},
        {{"-j", "0x_1F", U}, 31, 16, 5, false, {U}},
        {{"-r", "-1", U}, 0, 16, -1, false, {U}},
        {{"-r=-1", U}, 0, 16, -1, false, {U}},
        {{"--retry", "+3", U}, 0, 16, 3, false, {U}},
        {{"-j", "9223372036854775807", U}, INT64_MAX, 16, 5, false, {U}},
        {{"-j", "-9223372036854775808", U}, INT64_MIN, 16, 5, false, {U}},
        {{"--dry", "false", U}, 0, 16, 5, true, {"false", U}},
        {{"--dry=false", U}, 0, 16, 5, false, {U}},
        {{"--dry=T", U}, 0, 16, 5, true, {U}},
        {{"--", "-x"}, 0, 16, 5, false, {"-x"}},
        {{"--", "-t", "3"}, 0, 16, 5, false, {"-t", "3"}},
        {{"-", ""}, 0, 16, 5, false, {"-", ""}},
        {{"-t", "-5", U}, 0, -5, 5, false, {U}},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& w : c.words) name += "[" + w + "]";
        Settings s = parse(c.words);
        EXPECT_EQ(s.error, "") << name;
        EXPECT_EQ(s.jump, c.jump) << name;
        EXPECT_EQ(s.threads, c.threads) << name;
        EXPECT_EQ(s.retry, c.retry) << name;
        EXPECT_EQ(s.dry, c.dry) << name;
        EXPECT_EQ(s.args, c.args) << name;
    }
}

TEST(FlagsTest, Errors) {
    // Short flags are read letter by letter until one takes a value, which then claims the rest of
    // the word: -r3t2j1 gives r the value 3t2j1. -help gets past h and stops at e, and the message
    // quotes the letters still unread. An unknown flag is reported whether it stands before or
    // after -h. 08 fails because the leading 0 makes it octal, which has no digit 8.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"-j", "08", U}, "invalid argument \"08\" for \"-j, --jump\" flag: ParseInt: parsing \"08\": invalid syntax"},
        {{"-j", "1__0", U}, "invalid argument \"1__0\" for \"-j, --jump\" flag: ParseInt: parsing \"1__0\": invalid syntax"},
        {{"-j", "_1", U}, "invalid argument \"_1\" for \"-j, --jump\" flag: ParseInt: parsing \"_1\": invalid syntax"},
        {{"-j", "1_", U}, "invalid argument \"1_\" for \"-j, --jump\" flag: ParseInt: parsing \"1_\": invalid syntax"},
        {{"-j", "", U}, "invalid argument \"\" for \"-j, --jump\" flag: ParseInt: parsing \"\": invalid syntax"},
        {{"-j", "9223372036854775808", U},
         "invalid argument \"9223372036854775808\" for \"-j, --jump\" flag: ParseInt: parsing \"9223372036854775808\": value out of range"},
        {{"--threads=abc", U},
         "invalid argument \"abc\" for \"-t, --threads\" flag: ParseInt: parsing \"abc\": invalid syntax"},
        {{"--dry=maybe", U}, "invalid argument \"maybe\" for \"--dry\" flag: ParseBool: parsing \"maybe\": invalid syntax"},
        {{"-t", "a\"b\\c\td", U},
         "invalid argument \"a\\\"b\\\\c\\td\" for \"-t, --threads\" flag: ParseInt: parsing \"a\\\"b\\\\c\\td\": invalid syntax"},
        {{"-t", "\xff", U}, "invalid argument \"\\xff\" for \"-t, --threads\" flag: ParseInt: parsing \"\\xff\": invalid syntax"},
        {{"-help"}, "unknown shorthand flag: 'e' in -elp"},
        {{"--h"}, "unknown flag: --h"},
        {{"--nope=1", U}, "unknown flag: --nope"},
        {{"---x"}, "bad flag syntax: ---x"},
        {{"--=x"}, "bad flag syntax: --=x"},
        {{U, "-t"}, "flag needs an argument: 't' in -t"},
        {{U, "-dt"}, "unknown shorthand flag: 'd' in -dt"},
        {{U, "-vt"}, "flag needs an argument: 't' in -t"},
        {{"-r3t2j1", U}, "invalid argument \"3t2j1\" for \"-r, --retry\" flag: ParseInt: parsing \"3t2j1\": invalid syntax"},
        {{U, "--retry"}, "flag needs an argument: --retry"},
        {{"-h", "--bogus"}, "unknown flag: --bogus"},
        {{"--bogus", "-h"}, "unknown flag: --bogus"},
        {{"-\x01"}, "unknown shorthand flag: '\\x01' in -\x01"},
    };
    for (const auto& [words, want] : cases) {
        std::string name;
        for (const auto& w : words) name += "[" + w + "]";
        // Only the error is compared; what earlier words had already set is not looked at.
        EXPECT_EQ(parse(words).error, want) << name;
    }
}

TEST(FlagsTest, UsageBlockIsByteExact) {
    EXPECT_EQ(cmd::usageBlock(), cli_texts::usage);
    EXPECT_EQ(cmd::versionLine(), cli_texts::version);
    // The README shows the block as --help prints it.
    const std::string readme = testing_support::readFile(MJF_SOURCE_DIR "/README.md");
    // The fences are part of the search, so the README's block must be the whole text, with
    // nothing added before or after it.
    EXPECT_TRUE(readme.find("```\n" + cmd::usageBlock() + "```\n") != std::string::npos);
}

}  // namespace

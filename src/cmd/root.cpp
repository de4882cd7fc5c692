/*
 * Turns the process arguments into one download run, a help or version text, or a usage failure
 * with exit status 1. Execute prepares the scrapers, completes the shared command object, then
 * parses into the variables the flag table points at. Numeric options and the dry switch reach the
 * scrapers through those variables, while the link is handed over as an argument.
 */
#include "cmd/root.h"

#include <unistd.h>

#include "cmd/flags.h"
#include "scrapers/config.h"
#include "scrapers/net/client.h"
#include "scrapers/net/site.h"
#include "scrapers/run/scraper.h"
#include "utils/console.h"
#include "utils/load_bar.h"
#include "utils/process.h"
#include "version.h"

namespace cmd {

namespace {

// The site whose page layout the default selectors fit.
constexpr std::string_view defaultSite = "https://www.mojingfang.example";

bool help = false;
bool showVersion = false;

// With no space in the usage line, find gives npos and the whole line is the name.
std::string_view commandName(const Command& c) { return c.use.substr(0, c.use.find(' ')); }

// The root command, completed at start-up once the download settings have their defaults: its argument
// rule, its flags, and its run action, which has the rules compiled then.
Command rootCmd{
    "mjf <书籍主页链接>",
    "下载墨鲸坊的书籍",
    "默认配置：" + std::string(defaultSite) + "，\n\n\t其它支持网站可参考config中的配置文件。\n\t",
    mjfVersion,
    0,
    {},
    {},
};

}  // namespace

// Each row has one target pointer set, integer or switch; its default must match what defineFlags
// writes.
std::vector<Flag> rootFlags() {
    std::string name(commandName(rootCmd));
    return {
        {"jump", 'j', FlagKind::Int, "跳过几章", &scrapers::Jump, nullptr, 0},
        {"threads", 't', FlagKind::Int, "协程数量", &scrapers::Threads, nullptr, scrapers::defaultThreads},
        {"retry", 'r', FlagKind::Int, "重试次数", &scrapers::Retry, nullptr, scrapers::defaultRetry},
        {"dry", 0, FlagKind::Bool, "测试模式", nullptr, &scrapers::Dry, 0},
        {"help", 'h', FlagKind::Bool, "help for " + name, nullptr, &help, 0},
        {"version", 'v', FlagKind::Bool, "version for " + name, nullptr, &showVersion, 0},
    };
}

namespace {

// Writes the flags' defaults into the download settings.
void defineFlags() {
    scrapers::Jump = 0;
    scrapers::Threads = scrapers::defaultThreads;
    scrapers::Retry = scrapers::defaultRetry;
    scrapers::Dry = false;
}

// Must not return: Execute goes on to use args[0], which would not exist when no link was given.
[[noreturn]] void failCommandLine(const std::string& message) {
    utils::writeAll(STDERR_FILENO, "Error: " + message + "\n" + usageBlock() + "\n");
    utils::writeAll(STDOUT_FILENO, message + "\n");
    utils::exitNow(1);
}

}  // namespace

// Builds the table anew, so it does not depend on Execute having filled rootCmd.flags.
std::string usageBlock() {
    return "Usage:\n  " + std::string(rootCmd.use) + " [flags]\n\nFlags:\n" + flagUsages(rootFlags());
}

// The long text ends in newlines and a tab; trimming them leaves exactly one blank line before the
// usage.
std::string helpText() {
    std::string desc = rootCmd.longDescription.empty() ? std::string(rootCmd.shortDescription) : rootCmd.longDescription;
    while (!desc.empty() && (desc.back() == '\n' || desc.back() == '\t' || desc.back() == ' ')) desc.pop_back();
    return desc + "\n\n" + usageBlock();
}

std::string versionLine() {
    return std::string(commandName(rootCmd)) + " version " + std::string(rootCmd.version) + "\n";
}

void Execute(int argc, char** argv) {
    // Start-up, in this order: later steps print through the colour switch and use the selectors.
    utils::InitColor();
    utils::InitBarColors();
    scrapers::InitSelectors();
    const scrapers::Rules rules = scrapers::mustCompileRules();
    scrapers::InitClient();
    scrapers::InitSite();
    rootCmd.args = 1;
    // Before parsing, or the defaults would overwrite what the user gave.
    defineFlags();
    rootCmd.flags = rootFlags();
    // Holds a reference to the local rules, so it may be called only until Execute returns.
    rootCmd.run = [&rules](const std::vector<std::string>& args) { scrapers::Scrape(args[0], rules); };

    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    ParseOutcome parsed = parseFlags(rootCmd.flags, words);
    if (parsed.error) failCommandLine(*parsed.error);
    // Ahead of the count check, so "mjf -h" without a link prints help; with both switches, help
    // wins.
    if (help) {
        utils::writeAll(STDOUT_FILENO, helpText());
        return;
    }
    if (showVersion) {
        utils::writeAll(STDOUT_FILENO, versionLine());
        return;
    }
    if (parsed.args.size() != rootCmd.args)
        failCommandLine("accepts " + std::to_string(rootCmd.args) + " arg(s), received " + std::to_string(parsed.args.size()));
    rootCmd.run(parsed.args);
}

}  // namespace cmd

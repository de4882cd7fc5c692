// The root command: start-up, flags into the download settings, help, version, and the run.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/flags.h"

namespace cmd {

// A command as the parser runs it: its texts, how many positional arguments it takes, its flags, and
// what it does with the arguments.
struct Command {
    std::string_view use;                // the usage line; its first word is the command's name
    std::string_view shortDescription;   // shown only where there is no long one
    std::string longDescription;
    std::string_view version;
    size_t args = 0;                     // exactly this many positional arguments
    std::vector<Flag> flags;             // the help and version switches among them
    std::function<void(const std::vector<std::string>&)> run;
};

// Runs the start-up steps in order, then the root command over the process arguments.
void Execute(int argc, char** argv);

// The texts the command prints, built from the same flag table the parser uses.
std::string helpText();
std::string usageBlock();
std::string versionLine();

// The command's flags, bound to the download settings and the help and version switches.
std::vector<Flag> rootFlags();

}  // namespace cmd

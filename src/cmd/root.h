// The root command: start-up, flags into the download settings, help, version, and the run.
#pragma once

#include <string>
#include <vector>

#include "cmd/flags.h"

namespace cmd {

// Runs the start-up steps in order, then the root command over the process arguments.
void Execute(int argc, char** argv);

// The texts the command prints, built from the same flag table the parser uses.
std::string helpText();
std::string usageBlock();
std::string versionLine();

// The command's flags, bound to the download settings and the help and version switches.
std::vector<Flag> rootFlags();

}  // namespace cmd

// The layout finder, mjf-layout: the catalogue and a few chapter pages of a site read, every key of
// mjf.yml the book needs decided from them, proved on them, and written.
#pragma once

namespace cmd {

// Runs mjf-layout over the process arguments; the exit status.
int ExecuteLayout(int argc, char** argv);

}  // namespace cmd

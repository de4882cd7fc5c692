// The corpus of layout-finder sites goes here; this case only proves the program starts.
#include <gtest/gtest.h>

#include "support/process.h"

TEST(LayoutFinderTest, ProgramAnswersItsHelp) {
    testing_support::TempDir work;
    testing_support::RunResult r = testing_support::run({.argv = {MJF_LAYOUT_BINARY, "--help"}, .cwd = work.path});
    EXPECT_EQ(r.status, 0) << r.err;
}

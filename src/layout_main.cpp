/*
 * Hands the process arguments to ExecuteLayout and exits with its status.
 */
#include "cmd/layout.h"

int main(int argc, char** argv) { return cmd::ExecuteLayout(argc, argv); }

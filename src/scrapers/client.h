/*
 * Declares one function that takes no arguments and returns no status to callers.
 */
#pragma once
namespace scrapers {
void InitClient();
}

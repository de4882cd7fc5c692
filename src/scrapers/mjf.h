/*
 * Declares InitSelectors, which takes no arguments and returns nothing.
 */
#pragma once
namespace scrapers {
void InitSelectors();
}

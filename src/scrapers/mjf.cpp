/*
 * Gives InitSelectors an empty body, so calling it changes nothing.
 */
#include "scrapers/mjf.h"
namespace scrapers {
void InitSelectors() {}
}

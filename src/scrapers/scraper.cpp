#include "scrapers/scraper.h"

namespace scrapers {

int64_t Jump = 0;
int64_t Threads = 16;
int64_t Retry = 5;
bool Dry = false;

void Scrape(const std::string&) {}

}  // namespace scrapers

// The site settings of mjf.yml applied at start-up: the client's User-Agent, pacing and backoff, a cookies file.
#pragma once

namespace scrapers {

// Start-up step, after the configuration and the client. Ends the process with a message when the
// cookies file cannot be read; names each of its lines that does not fit.
void InitSite();

}  // namespace scrapers

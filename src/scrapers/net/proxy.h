// The proxy and certificate settings the environment gives, and the proxy each URL goes through.
#pragma once

#include <string>

#include "scrapers/page/url.h"

namespace scrapers {

// Read from the environment once, when the first request is sent.
struct Environment {
    std::string httpProxy, httpsProxy, noProxy, caFile, caDir;
};

const Environment& environment();

// Reads the proxy and certificate variables again; the tool itself reads them once.
void reloadEnvironmentForTesting();

// The proxy for `u` ("" for none): by scheme, unless the host is loopback or NO_PROXY names it.
std::string proxyFor(const URL& u);

}  // namespace scrapers

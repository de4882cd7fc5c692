// Configuration file text through the YAML reading, typing and decoding of the selectors.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "scrapers/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)scrapers::selectorsFromYaml(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}

// Page bytes through the GBK decoding; the output must always be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "scrapers/page/gbk.h"

namespace {
// Checks the shape of each sequence: E4 BD A0 has a three-byte lead, so n is 3 and both following
// bytes must look like 10xxxxxx.
bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        // n is 0 for a stray continuation byte or a lead from F8 up; the length test keeps s[i +
        // k] inside the text.
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string out;
    scrapers::gbkDecode(std::string_view(reinterpret_cast<const char*>(data), size), out);
    if (!validUtf8(out)) __builtin_trap();
    return 0;
}

// The one-line progress bar advanced by the chapter workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace utils {

struct Bar {
    int32_t total = 0;
    std::atomic<int32_t> current{0};
    int64_t length = 0;

    // Adds delta and draws the whole line once; safe from concurrent workers.
    void AddAndShow(int32_t delta);
};

std::unique_ptr<Bar> NewBar(int32_t total, int64_t length);

// Prepares the done and remaining colour fragments; after the colour switch is decided.
void InitBarColors();

// The line one draw writes when `now` chapters of `total` have finished.
std::string barLine(int32_t now, int32_t total, int64_t length);

}  // namespace utils

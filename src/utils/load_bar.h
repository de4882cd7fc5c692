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

// Prepares the done and remaining colour fragments, after the colour switch is decided, and learns
// whether standard output is a terminal: there the bar fits the terminal's width.
void InitBarColors();

// The line one draw writes when `now` chapters of `total` have finished; `filled`: the done cells are
// drawn with "█", for a terminal where colour is off and spaces would show nothing.
std::string barLine(int32_t now, int32_t total, int64_t length, bool filled = false);

// Columns of the line besides the cells: "进度: |" (the two characters take two columns each), "| " and
// "100.00%"; one more is kept free, so that the line never reaches the last column and wraps.
inline constexpr int64_t barLineOverhead = 17;

// The cells a bar of `length` gets on a terminal of `columns`: fewer when the line would not fit in it,
// none when only the line without cells fits, and -1 (no bar at all) when not even that does.
int64_t fittedLength(int64_t length, int64_t columns);

}  // namespace utils

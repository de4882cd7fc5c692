#include "utils/load_bar.h"

#include <unistd.h>

#include <cstdio>

#include "utils/console.h"

namespace utils {

namespace {
// Fixed at start-up: the colour fragments never change during a run.
std::string doneOpen, doneClose, restOpen, restClose;
}  // namespace

void InitBarColors() {
    std::string l = colorText(BgBrightGreen, "|");
    std::string r = colorText(BgBrightRed, "|");
    auto split = [](const std::string& s, std::string& open, std::string& close) {
        size_t bar = s.find('|');
        open = s.substr(0, bar);
        close = s.substr(bar + 1);
    };
    split(l, doneOpen, doneClose);
    split(r, restOpen, restClose);
}

std::string barLine(int32_t now, int32_t total, int64_t length) {
    // Single precision on purpose: the cell counts and percentages users see follow from it.
    float div = static_cast<float>(now) / static_cast<float>(total);
    auto loaded = static_cast<int64_t>(static_cast<float>(length) * div);
    float percent = 100.0f * div;
    std::string line = "进度: |";
    line += doneOpen;
    line.append(static_cast<size_t>(loaded > 0 ? loaded : 0), ' ');
    line += doneClose;
    line += restOpen;
    line.append(static_cast<size_t>(length - loaded > 0 ? length - loaded : 0), ' ');
    line += restClose;
    char pct[64];
    std::snprintf(pct, sizeof pct, "| %.2f%%\r", static_cast<double>(percent));
    line += pct;
    return line;
}

std::unique_ptr<Bar> NewBar(int32_t total, int64_t length) {
    auto b = std::make_unique<Bar>();
    b->total = total;
    b->length = length;
    return b;
}

void Bar::AddAndShow(int32_t delta) {
    int32_t now = current.fetch_add(delta) + delta;
    writeAll(STDOUT_FILENO, barLine(now, total, length));
}

}  // namespace utils

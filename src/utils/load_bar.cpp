#include "utils/load_bar.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "utils/console.h"

namespace utils {

namespace {
// Fixed at start-up: the colour fragments never change during a run.
std::string doneOpen, doneClose, restOpen, restClose;

// Standard output is a terminal: the bar fits its width, read again after each SIGWINCH.
bool onTerminal = false;
std::atomic<int64_t> columns{0};
std::atomic<bool> resized{true};

void onResize(int) { resized.store(true); }

int64_t terminalColumns() {
    if (resized.exchange(false)) {
        struct winsize ws {};
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columns.store(ws.ws_col);
    }
    return columns.load();
}
}  // namespace

int64_t fittedLength(int64_t length, int64_t cols) {
    if (cols <= 0 || length + barLineOverhead <= cols) return length;
    if (cols < barLineOverhead) return -1;
    return cols - barLineOverhead;
}

void InitBarColors() {
    onTerminal = ::isatty(STDOUT_FILENO) == 1;
    if (onTerminal) {
        struct sigaction sa {};
        sa.sa_handler = onResize;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGWINCH, &sa, nullptr);
    }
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

std::string barLine(int32_t now, int32_t total, int64_t length, bool filled) {
    // Single precision on purpose: the cell counts and percentages users see follow from it.
    float div = static_cast<float>(now) / static_cast<float>(total);
    auto loaded = static_cast<int64_t>(static_cast<float>(length) * div);
    float percent = 100.0f * div;
    std::string line = "进度: |";
    line += doneOpen;
    if (filled) {
        for (int64_t i = 0; i < loaded; ++i) line += "█";
    } else {
        line.append(static_cast<size_t>(loaded > 0 ? loaded : 0), ' ');
    }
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
    if (!onTerminal) {
        writeAll(STDOUT_FILENO, barLine(now, total, length));
        return;
    }
    // A line wider than the terminal wraps, and each redraw then leaves a line behind; a terminal too
    // narrow for the line without cells gets none.
    const int64_t fitted = fittedLength(length, terminalColumns());
    if (fitted >= 0) writeAll(STDOUT_FILENO, barLine(now, total, fitted, !ColorOn()));
}

}  // namespace utils

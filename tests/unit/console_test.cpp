/*
 * Pins the exact text of the console helpers: filled-in message templates, coloured text and the
 * progress bar with its width. Colour follows a process-wide switch, which the tests that touch it
 * leave off, so that later comparisons of plain text find no escape codes.
 */
#include <gtest/gtest.h>

#include <string>

#include "utils/console.h"
#include "utils/load_bar.h"

namespace {

TEST(ConsoleTest, FormatPlaceholders) {
    using utils::format;
    EXPECT_EQ(format("\n %d 块将重新下载", {int64_t{41}}), "\n 41 块将重新下载");
    EXPECT_EQ(format("\n无法读取 %d 块内容! -> %s", {int64_t{-3}, std::string_view("boom")}), "\n无法读取 -3 块内容! -> boom");
    EXPECT_EQ(format("\n无法获取章节列表 %v", {utils::ErrorValue{}}), "\n无法获取章节列表 <nil>");
    EXPECT_EQ(format("%v", {utils::errorOf("Get \"x\": refused")}), "Get \"x\": refused");
    // 0.25 is an exact tie in binary and goes to the even digit, 0.2, while 12.35001 lies above
    // the middle and goes up to 12.4.
    EXPECT_EQ(format("（%.1f 秒）", {0.25}), "（0.2 秒）");
    EXPECT_EQ(format("（%.1f 秒）", {12.35001}), "（12.4 秒）");
    EXPECT_EQ(format("%.2f%%", {33.333f}), "33.33%");
}

TEST(ConsoleTest, ColorTextFollowsSwitch) {
    utils::SetColorForTesting(true);
    EXPECT_EQ(utils::colorText(102, "  "), "\x1b[102m  \x1b[0m");
    utils::SetColorForTesting(false);
    EXPECT_EQ(utils::colorText(102, "  "), "  ");
}

// Cell counts and percentages follow single-precision arithmetic.
TEST(ConsoleTest, BarLines) {
    struct Case {
        int32_t now, total;
        int done;
        const char* pct;
    };
    // Cells are cut off but percentages are rounded: 2 of 3 is 33.33 cells, so 33, and 66.67
    // percent.
    const Case cases[] = {
        {1, 3, 16, "33.33"}, {2, 3, 33, "66.67"}, {3, 3, 50, "100.00"},
        {1, 7, 7, "14.29"},  {1, 1, 50, "100.00"}, {0, 5, 0, "0.00"},
    };
    for (bool color : {false, true}) {
        utils::SetColorForTesting(color);
        utils::InitBarColors();
        for (const auto& c : cases) {
            std::string done(static_cast<size_t>(c.done), ' '), rest(static_cast<size_t>(50 - c.done), ' ');
            std::string want = color ? "进度: |\x1b[102m" + done + "\x1b[0m\x1b[101m" + rest + "\x1b[0m| " + c.pct + "%\r"
                                     : "进度: |" + done + rest + "| " + c.pct + "%\r";
            EXPECT_EQ(utils::barLine(c.now, c.total, 50), want) << c.now << "/" << c.total << " color " << color;
        }
    }
    utils::SetColorForTesting(false);
    utils::InitBarColors();
}

// On a terminal the line never reaches the last column: fewer cells on a narrow one, no bar on one too
// narrow for the line without cells.
TEST(BarTest, FitsTheTerminal) {
    // The text around the cells takes 16 columns at 100.00%, as each Chinese character fills two,
    // and one more stays free: 67 - 17 = 50, while 66 leaves 49. Zero cells still fit in 17
    // columns; below that the answer is -1.
    EXPECT_EQ(utils::fittedLength(50, 0), 50);  // width unknown
    EXPECT_EQ(utils::fittedLength(50, 200), 50);
    EXPECT_EQ(utils::fittedLength(50, 67), 50);
    EXPECT_EQ(utils::fittedLength(50, 66), 49);
    EXPECT_EQ(utils::fittedLength(50, 18), 1);
    EXPECT_EQ(utils::fittedLength(50, 17), 0);
    EXPECT_EQ(utils::fittedLength(50, 16), -1);
    EXPECT_EQ(utils::fittedLength(50, 1), -1);
}

}  // namespace

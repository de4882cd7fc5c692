#include "cmd/layout.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "utils/console.h"
#include "utils/io.h"
#include "version.h"

namespace cmd {

namespace {

constexpr std::string_view layoutUsage =
    "用法：mjf-layout [-f] <书籍主页链接>\n"
    "      mjf-layout --check <书籍主页链接>\n"
    "\n"
    "读取目录页和几个章节页，找出这个网站的布局，在这些页面上验证后写入当前目录的 mjf.yml。\n"
    "\n"
    "  -f, --force     覆盖已有的 mjf.yml\n"
    "      --check     不写文件：用当前目录的 mjf.yml 读取同样的页面，显示每个选择器选中的内容和验证结果\n"
    "  -h, --help      显示本帮助\n"
    "  -v, --version   显示版本\n";

}  // namespace

int ExecuteLayout(int argc, char** argv) {
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    for (const std::string& w : words) {
        if (w == "-h" || w == "--help") {
            utils::writeAll(STDOUT_FILENO, std::string(layoutUsage));
            return 0;
        }
        if (w == "-v" || w == "--version") {
            utils::writeAll(STDOUT_FILENO, "mjf-layout version " + std::string(mjfVersion) + "\n");
            return 0;
        }
    }
    utils::writeAll(STDERR_FILENO, std::string(layoutUsage));
    return 2;
}

}  // namespace cmd

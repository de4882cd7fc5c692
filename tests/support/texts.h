// The command line's own texts, byte for byte: what the program prints and what the flag code builds.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "version.h"

namespace cli_texts {

inline const std::string usage =
    "Usage:\n"
    "  mjf <书籍主页链接> [flags]\n"
    "\n"
    "Flags:\n"
    "      --dry           测试模式\n"
    "  -h, --help          help for mjf\n"
    "  -j, --jump int      跳过几章\n"
    "  -r, --retry int     重试次数 (default 5)\n"
    "  -t, --threads int   协程数量 (default 16)\n"
    "  -v, --version       version for mjf\n";
inline const std::string help =
    "默认配置：https://www.mojingfang.example，\n\n\t其它支持网站可参考config中的配置文件。\n\n" + usage;
inline const std::string version = "mjf version " + std::string(mjfVersion) + "\n";
inline const std::string generated = "配置文件已生成\n";

// An environment whose terminal takes colour, whatever the tests' own TERM is.
inline const std::map<std::string, std::optional<std::string>> xterm{{"TERM", "xterm"}};

}  // namespace cli_texts

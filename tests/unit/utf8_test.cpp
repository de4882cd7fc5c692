// Text helpers whose bytes reach a book or a terminal: what dropControls takes out of a chapter, and a
// URL quoted for the shell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/utf8.h"

namespace {

TEST(Utf8Test, DropControlsTakesOutWhatATerminalActsOnWhereverItStands) {
    // Each control, at every place around the eight-byte words the text is looked through in, among
    // text that must stay: CJK, U+00A0 (which starts with the C1 controls' lead byte), line feeds, tabs.
    const std::string keep = "天地\u00a0\n\t玄黄\u00a0宇宙洪荒abc";
    for (const std::string& control : std::vector<std::string>{"\x1b", "\x07", "\r", "\x7f", "\u0085", "\u009b", std::string(1, '\0')}) {
        for (size_t at = 0; at <= keep.size(); ++at) {
            if (at > 0 && at < keep.size() && (static_cast<unsigned char>(keep[at]) & 0xC0) == 0x80) continue;
            std::string s = keep.substr(0, at) + control + keep.substr(at);
            utils::dropControls(s);
            EXPECT_EQ(s, keep) << "a control of " << control.size() << " bytes at " << at;
        }
    }
    std::string plain = keep + keep + keep;
    utils::dropControls(plain);
    EXPECT_EQ(plain, keep + keep + keep);
    std::string many = "\x1b[2J" + keep + "\x1b]0;x\x07" + keep + "\u0085";
    utils::dropControls(many);
    EXPECT_EQ(many, "[2J" + keep + "]0;x" + keep);
}

TEST(Utf8Test, ShellQuotedIsOneWord) {
    EXPECT_EQ(utils::shellQuoted("http://h.example/a b"), "'http://h.example/a b'");
    EXPECT_EQ(utils::shellQuoted("it's $HOME"), "'it'\\''s $HOME'");
    EXPECT_EQ(utils::shellQuoted(""), "''");
}

}  // namespace

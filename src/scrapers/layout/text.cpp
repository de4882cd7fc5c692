/*
 * Decodes short UTF-8 texts into code points and reads numbers, comparison forms and patterns out
 * of them. The number readers end in valueOf, which wants a run of numeral characters already cut
 * out of its surroundings; chapterNumber and comparable do that cutting by looking for 第, numerals
 * and a chapter word. Nothing is kept between calls, and a text that yields nothing gives nullopt
 * or an empty string rather than an error.
 */
#include "scrapers/layout/text.h"

#include <array>
#include <vector>

#include "utils/utf8.h"

namespace scrapers::layout {

namespace {

// The digit a character stands for, or -1; full-width digits too.
int digitOf(uint32_t r) {
    if (r >= '0' && r <= '9') return static_cast<int>(r - '0');
    if (r >= 0xFF10 && r <= 0xFF19) return static_cast<int>(r - 0xFF10);
    switch (r) {
        case U'零': case U'〇': return 0;
        case U'一': case U'壹': return 1;
        case U'二': case U'两': case U'贰': return 2;
        case U'三': case U'叁': return 3;
        case U'四': case U'肆': return 4;
        case U'五': case U'伍': return 5;
        case U'六': case U'陆': return 6;
        case U'七': case U'柒': return 7;
        case U'八': case U'捌': return 8;
        case U'九': case U'玖': return 9;
        default: return -1;
    }
}

// The multiplier a character stands for. 0 means it is no unit, which is why the callers test for
// more than 0.
int64_t unitOf(uint32_t r) {
    switch (r) {
        case U'十': case U'拾': return 10;
        case U'百': case U'佰': return 100;
        case U'千': case U'仟': return 1000;
        case U'万': return 10000;
        default: return 0;
    }
}

std::vector<uint32_t> codePoints(std::string_view s) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < s.size();) {
        uint32_t r = 0;
        const size_t n = utils::decodeUtf8(s, i, r);
        // A byte that does not decode becomes U+FFFD and the scan moves on by one byte, so the
        // loop still ends and the text after it is read.
        if (n == 0) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(r);
        i += n;
    }
    return out;
}

bool isNumeralChar(uint32_t r) { return digitOf(r) >= 0 || unitOf(r) > 0; }

// Without a unit character the digits are read by position; with one, as a sum of digit times
// unit. The limit of 12 characters keeps a positional value below 10^12, so int64_t cannot
// overflow.
std::optional<int64_t> valueOf(const std::vector<uint32_t>& cps) {
    if (cps.empty() || cps.size() > 12) return std::nullopt;
    bool anyUnit = false;
    for (uint32_t r : cps) anyUnit = anyUnit || unitOf(r) > 0;
    int64_t value = 0;
    if (!anyUnit) {
        // Digit by digit: "12", "一二〇" (as some sites number).
        for (uint32_t r : cps) {
            const int d = digitOf(r);
            if (d < 0) return std::nullopt;
            value = value * 10 + d;
        }
        return value;
    }
    // `digit` waits for the unit that follows it, -1 meaning none is waiting, and `section` sums
    // what lies below the next 万. "一百零三": 百 takes the 1 and makes section 100, 零 is overwritten by
    // 三, and the return adds the waiting 3 to give 103.
    int64_t section = 0, digit = -1;
    for (uint32_t r : cps) {
        if (const int d = digitOf(r); d >= 0) {
            digit = d;
            continue;
        }
        const int64_t unit = unitOf(r);
        // 万 multiplies everything gathered before it, not just the last digit. "十二万三千": section is
        // 10, the waiting 2 makes it 12, value becomes 120000, and 三千 then fills a new section for
        // 123000.
        if (unit == 10000) {
            section = (section + (digit >= 0 ? digit : 0)) * unit;
            value += section;
            section = 0;
        } else {
            section += (digit >= 0 ? digit : 1) * unit;  // "十二": 一 is implied
        }
        // The unit has used the digit up; left in place, "二十" would add it again at the end and
        // give 22.
        digit = -1;
    }
    return value + section + (digit >= 0 ? digit : 0);
}

// The gaps between the full-width ranges are deliberate boundaries: FF10-FF19, FF21-FF3A and
// FF41-FF5A are digits and letters, which comparable must keep.
bool isPunctuationOrSpace(uint32_t r) {
    if (r < 0x80) return !((r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z'));
    return (r >= 0x2000 && r <= 0x206F) || (r >= 0x3000 && r <= 0x303F) || (r >= 0xFF00 && r <= 0xFF0F) ||
           (r >= 0xFF1A && r <= 0xFF20) || (r >= 0xFF3B && r <= 0xFF40) || (r >= 0xFF5B && r <= 0xFF65) ||
           r == 0x00A0 || r == 0x00B7 || r == 0xFEFF;
}

constexpr std::array<uint32_t, 8> chapterWords = {U'章', U'节', U'回', U'卷', U'集', U'部', U'篇', U'话'};

}  // namespace

std::optional<int64_t> numeralValue(std::string_view numeral) { return valueOf(codePoints(numeral)); }

// Tries three forms in a fixed order, and the first that fits decides: 第 with a chapter word, then
// an English word at the start, then a bare leading number.
std::optional<int64_t> chapterNumber(std::string_view text) {
    const std::vector<uint32_t> cps = codePoints(trimmed(text));
    // 第 N 章 (or 回, 节 ...), anywhere near the start.
    for (size_t i = 0; i < cps.size() && i < 40; ++i) {
        if (cps[i] != U'第') continue;
        size_t j = i + 1;
        while (j < cps.size() && cps[j] == ' ') ++j;
        size_t k = j;
        while (k < cps.size() && isNumeralChar(cps[k])) ++k;
        size_t w = k;
        while (w < cps.size() && cps[w] == ' ') ++w;
        // Both a numeral and a chapter word are required, so "第一次" does not count and the search
        // goes on to a later 第. Once both are there the answer is final, even when valueOf refuses
        // the run for its length.
        if (k > j && w < cps.size() && std::find(chapterWords.begin(), chapterWords.end(), cps[w]) != chapterWords.end())
            return valueOf(std::vector<uint32_t>(cps.begin() + static_cast<long>(j), cps.begin() + static_cast<long>(k)));
    }
    // "Chapter 7", "Ch. 7".
    std::string lower = utils::lowerASCII(trimmed(text));
    for (std::string_view word : {"chapter", "ch."}) {
        if (!lower.starts_with(word)) continue;
        size_t at = word.size();
        while (at < lower.size() && lower[at] == ' ') ++at;
        size_t end = at;
        while (end < lower.size() && utils::isDigit(lower[end])) ++end;
        // At most nine digits are accepted, so std::stoll cannot go out of range.
        if (end > at && end - at < 10) return std::stoll(lower.substr(at, end - at));
    }
    // A leading number with punctuation: "12. ...", "12、...", "012 ...".
    size_t k = 0;
    while (k < cps.size() && digitOf(cps[k]) >= 0 && cps[k] < 0x80) ++k;
    // A separator must follow the digits: "12、" gives 12, while "100天" gives nothing because its
    // number belongs to the title.
    if (k > 0 && k < 10 && k < cps.size() && (cps[k] == '.' || cps[k] == U'、' || cps[k] == ' ' || cps[k] == U'：'))
        return valueOf(std::vector<uint32_t>(cps.begin(), cps.begin() + static_cast<long>(k)));
    return std::nullopt;
}

std::string comparable(std::string_view title) {
    const std::vector<uint32_t> cps = codePoints(title);
    std::string out;
    for (size_t i = 0; i < cps.size(); ++i) {
        // A chapter's number in digits, whichever way it is written.
        if (cps[i] == U'第') {
            size_t k = i + 1;
            while (k < cps.size() && isNumeralChar(cps[k])) ++k;
            if (k > i + 1 && k < cps.size() &&
                std::find(chapterWords.begin(), chapterWords.end(), cps[k]) != chapterWords.end()) {
                if (auto v = valueOf(std::vector<uint32_t>(cps.begin() + static_cast<long>(i) + 1, cps.begin() + static_cast<long>(k)))) {
                    out += "第" + std::to_string(*v);
                    // The loop's own ++i then lands on the chapter word, which is kept: "第十二章 风"
                    // becomes "第12章风", still distinct from "第12回风".
                    i = k - 1;
                    continue;
                }
            }
        }
        const uint32_t r = cps[i];
        if (isPunctuationOrSpace(r)) continue;
        // Full-width digits are folded anywhere in the title; Chinese numerals outside a chapter
        // number stay as written.
        if (r >= 0xFF10 && r <= 0xFF19) {
            out += static_cast<char>('0' + (r - 0xFF10));
            continue;
        }
        utils::appendUtf8(out, r >= 'A' && r <= 'Z' ? r - 'A' + 'a' : r);
    }
    return out;
}

std::string shapePattern(std::string_view line) {
    const std::string t = trimmed(line);
    // Needed before the tests below: an empty line has no character to fail the zero-width test
    // and would get that pattern.
    if (t.empty()) return {};
    bool hex = t.size() >= 16;
    for (char ch : t) hex = hex && utils::isHex(ch);
    // The pattern is anchored at both ends, so it matches a whole line of 16 or more hex digits
    // and not an id inside a sentence.
    if (hex) return "^[0-9a-fA-F]{16,}$";
    const std::vector<uint32_t> cps = codePoints(t);
    bool zeroWidth = true;
    for (uint32_t r : cps) zeroWidth = zeroWidth && (r == 0x200B || r == 0x200C || r == 0x200D || r == 0x2060 || r == 0xFEFF);
    if (zeroWidth) return "^[\\x{200B}-\\x{200D}\\x{2060}\\x{FEFF}]+$";
    return {};
}

std::string literalPattern(std::string_view text) {
    std::string out;
    // Going byte by byte is enough, since the metacharacters are ASCII and no byte of a multi-byte
    // UTF-8 character is. "a.b(1)" becomes "a\.b\(1\)".
    for (char ch : text) {
        if (std::string_view("\\.^$|?*+()[]{}").find(ch) != std::string_view::npos) out += '\\';
        out += ch;
    }
    return out;
}

std::string trimmed(std::string_view s) { return std::string(utils::trimSpace(s)); }

// Counts lead bytes by passing over the continuation bytes (10xxxxxx), without decoding: "第1章 a"
// gives 4.
size_t characters(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && static_cast<unsigned char>(s[i]) > ' ') ++n;
    return n;
}

std::vector<std::string> nonEmptyLines(std::string_view text) {
    std::vector<std::string> out;
    for (size_t at = 0; at <= text.size();) {
        const size_t nl = text.find('\n', at);
        std::string line = trimmed(text.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
        if (!line.empty()) out.push_back(std::move(line));
        // The last line may lack a newline. When the text ends with one, this last piece is empty
        // and was left out above.
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return out;
}

}  // namespace scrapers::layout

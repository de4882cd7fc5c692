/*
 * Turns a list of words into flag values and positional arguments, and builds the usage text for
 * the same flags. parseFlags walks the words, looks up each flag, gets its text from flagValue and
 * passes it to setFlag, which parses it and writes through the pointer held in the Flag. Values
 * therefore land in the caller's variables, while ParseOutcome carries back the positional words
 * and the first error. Invalid values appear in error messages in quoted form, with control
 * characters and undecodable bytes escaped.
 */
#include "cmd/flags.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "utils/utf8.h"

namespace cmd {

namespace {

// Non-ASCII code points shown escaped: separators, format characters, private use, non-characters.
bool isPrintableRune(uint32_t r) {
    if (r < 0x20 || r == 0x7F) return false;
    if (r < 0x80) return true;
    if (r <= 0x9F) return false;
    // The range D800 to F8FF covers the surrogates and the private use area in one test. The plain
    // space passed above, but wider or invisible spaces are escaped so that a message shows them.
    if (r == 0xA0 || r == 0xAD || r == 0x1680 || (r >= 0x2000 && r <= 0x200F) ||
        (r >= 0x2028 && r <= 0x202F) || (r >= 0x205F && r <= 0x206F) || r == 0x3000 || r == 0xFEFF ||
        (r >= 0x600 && r <= 0x605) || r == 0x61C || r == 0x6DD || r == 0x70F || r == 0x180E ||
        (r >= 0xD800 && r <= 0xF8FF) || (r >= 0xFFF9 && r <= 0xFFFB) || r == 0xFFFE || r == 0xFFFF ||
        (r >= 0xF0000))
        return false;
    return true;
}

// Writes exactly the given number of digits, highest first and zero-padded: 0x1B with 2 digits
// gives "1b". Bits above those digits are dropped, so callers pick a width that fits the value.
void appendHex(std::string& out, uint32_t v, int digits) {
    for (int i = digits - 1; i >= 0; --i) out += utils::lowerHexDigits[(v >> (4 * i)) & 0xF];
}

void appendEscapedRune(std::string& out, uint32_t r, char quote) {
    // Tested before printability, because the quote and the backslash are printable too. Only the
    // quote in use is escaped: an apostrophe stays bare inside double quotes.
    if (r == static_cast<uint32_t>(quote) || r == '\\') {
        out += '\\';
        out += static_cast<char>(r);
        return;
    }
    if (isPrintableRune(r)) {
        utils::appendUtf8(out, r);
        return;
    }
    switch (r) {
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default: break;
    }
    if (r < 0x80) {
        out += "\\x";
        appendHex(out, r, 2);
    } else if (r < 0x10000) {
        out += "\\u";
        appendHex(out, r, 4);
    } else {
        out += "\\U";
        appendHex(out, r, 8);
    }
}

std::string syntaxError(std::string_view fn, std::string_view s) {
    return std::string(fn) + ": parsing " + quoteText(s) + ": invalid syntax";
}

// A "_" may only separate digits, or follow a base prefix.
bool underscoresOK(std::string_view s) {
    // Remembers the kind of the last character: '^' for none yet, '0' for a digit or base prefix,
    // '_' for an underscore, '!' for anything else.
    char saw = '^';
    size_t i = 0;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    bool hex = false;
    if (s.size() >= 2 && s[0] == '0') {
        char p = static_cast<char>(s[1] | 0x20);
        if (p == 'b' || p == 'o' || p == 'x') {
            i = 2;
            // The prefix counts as a digit, so "0x_1f" is accepted while "_1" is not.
            saw = '0';
            hex = p == 'x';
        }
    }
    for (; i < s.size(); ++i) {
        char c = s[i];
        char lc = static_cast<char>(c | 0x20);
        if ((c >= '0' && c <= '9') || (hex && lc >= 'a' && lc <= 'f')) {
            saw = '0';
            continue;
        }
        if (c == '_') {
            if (saw != '0') return false;
            saw = '_';
            continue;
        }
        if (saw == '_') return false;
        saw = '!';
    }
    // A trailing underscore, as in "1_", has no digit after it.
    return saw != '_';
}

// Names match exactly, without abbreviations, and the first match wins. The result points into the
// caller's vector, so it is valid only while that vector is unchanged.
const Flag* findLong(const std::vector<Flag>& flags, std::string_view name) {
    for (const auto& f : flags)
        if (f.name == name) return &f;
    return nullptr;
}

// Flags without a shorthand hold 0, so they are skipped explicitly; otherwise a NUL byte in a word
// would match one of them.
const Flag* findShort(const std::vector<Flag>& flags, char c) {
    for (const auto& f : flags)
        if (f.shorthand != 0 && f.shorthand == c) return &f;
    return nullptr;
}

std::string flagLabel(const Flag& f) {
    if (f.shorthand != 0) return std::string("-") + f.shorthand + ", --" + f.name;
    return "--" + f.name;
}

// A flag's value: written after "=", implied for a switch, the rest of its word, or the next word.
std::optional<std::string> flagValue(const Flag& f, std::optional<std::string_view> afterEquals,
                                     std::string_view restOfWord, const std::vector<std::string>& words, size_t& i) {
    // An empty text after "=" still counts as a value, so "--name=" reaches the value parser as ""
    // and is not reported as missing.
    if (afterEquals) return std::string(*afterEquals);
    // Comes before the two cases below so that a switch takes neither the rest of its word nor the
    // next word: in "--name false", "false" stays positional.
    if (f.kind == FlagKind::Bool) return "true";
    if (!restOfWord.empty()) return std::string(restOfWord);
    // Advancing the caller's index keeps parseFlags from reading the value again as a word of its
    // own. The next word is taken even if it starts with "-", which lets "-5" be a value.
    if (i + 1 < words.size()) return words[++i];
    return std::nullopt;
}

// The pointer matching the flag's kind must be set. The target is written only after a successful
// parse, so a bad value leaves it as it was, and a repeated flag keeps its last value.
std::optional<std::string> setFlag(const Flag& f, std::string_view value) {
    std::string reason;
    if (f.kind == FlagKind::Int) {
        auto v = parseInt(value, &reason);
        if (v) {
            *f.intValue = *v;
            return std::nullopt;
        }
    } else {
        auto v = parseBool(value, &reason);
        if (v) {
            *f.boolValue = *v;
            return std::nullopt;
        }
    }
    return "invalid argument " + quoteText(value) + " for " + quoteText(flagLabel(f)) + " flag: " + reason;
}

}  // namespace

std::string quoteChar(unsigned char c) {
    std::string out = "'";
    appendEscapedRune(out, c, '\'');
    out += '\'';
    return out;
}

std::string quoteText(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        uint32_t r;
        size_t n = utils::decodeUtf8(s, i, r);
        // A byte that does not decode is shown as \x and two digits, and reading resumes at the
        // next byte, so one bad byte does not hide the text after it.
        if (n == 0) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(s[i]), 2);
            ++i;
            continue;
        }
        appendEscapedRune(out, r, '"');
        i += n;
    }
    out += '"';
    return out;
}

std::optional<int64_t> parseInt(std::string_view s0, std::string* reason) {
    constexpr std::string_view fn = "ParseInt";
    std::string_view s = s0;
    // Quotes s0 rather than s, so the message shows the input with its sign and prefix.
    auto fail = [&](std::string_view what) -> std::optional<int64_t> {
        if (reason) *reason = std::string(fn) + ": parsing " + quoteText(s0) + ": " + std::string(what);
        return std::nullopt;
    };
    if (s.empty()) return fail("invalid syntax");
    bool neg = false;
    if (s[0] == '+' || s[0] == '-') {
        neg = s[0] == '-';
        s.remove_prefix(1);
        if (s.empty()) return fail("invalid syntax");
    }
    unsigned base = 10;
    if (s[0] == '0') {
        // A prefix needs at least one character after it. A bare "0x" is therefore read as octal,
        // where 'x' has digit value 33 and is rejected. "010" gives 8, and "0" leaves nothing to
        // loop over and gives 0.
        char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : 0;
        if (p == 'b') base = 2, s.remove_prefix(2);
        else if (p == 'o') base = 8, s.remove_prefix(2);
        else if (p == 'x') base = 16, s.remove_prefix(2);
        else base = 8, s.remove_prefix(1);
    }
    // The negative side reaches one further, to 2^63, because the magnitude is collected unsigned
    // and the sign applied at the end.
    const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t n = 0;
    bool underscores = false;
    for (char c : s) {
        unsigned d;
        char lc = static_cast<char>(c | 0x20);
        if (c == '_') {
            underscores = true;
            continue;
        } else if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (lc >= 'a' && lc <= 'z') {
            d = static_cast<unsigned>(lc - 'a' + 10);
        } else {
            return fail("invalid syntax");
        }
        if (d >= base) return fail("invalid syntax");
        // Tests before multiplying, since n * base + d could wrap around and then pass the limit
        // check below.
        if (n > (std::numeric_limits<uint64_t>::max() - d) / base) return fail("value out of range");
        n = n * base + d;
        if (n > limit) return fail("value out of range");
    }
    // Checks s0, not s, because an underscore right after a base prefix is allowed and s has
    // already lost that prefix.
    if (underscores && !underscoresOK(s0)) return fail("invalid syntax");
    // 2^63 does not fit in int64_t, so the minimum is returned directly instead of being made by
    // negation.
    if (neg) return n == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
}

std::optional<bool> parseBool(std::string_view s, std::string* reason) {
    if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
    if (reason) *reason = syntaxError("ParseBool", s);
    return std::nullopt;
}

ParseOutcome parseFlags(const std::vector<Flag>& flags, const std::vector<std::string>& words) {
    ParseOutcome out;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // An empty word and a lone "-" are positional too. Flags may follow positional words, as
        // the loop goes on.
        if (w.size() < 2 || w[0] != '-') {
            out.args.push_back(w);
            continue;
        }
        if (w == "--") {
            // Everything after "--" is positional, even words starting with "-"; the "--" itself
            // is dropped.
            out.args.insert(out.args.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            break;
        }
        if (w[1] == '-') {
            std::string_view rest = std::string_view(w).substr(2);
            // The bare "--" was handled above, so rest has at least one character here. This
            // rejects "---name" and "--=5".
            if (rest[0] == '-' || rest[0] == '=') {
                out.error = "bad flag syntax: " + w;
                return out;
            }
            size_t eq = rest.find('=');
            std::string_view name = rest.substr(0, eq);
            const Flag* f = findLong(flags, name);
            if (f == nullptr) {
                out.error = "unknown flag: --" + std::string(name);
                return out;
            }
            std::optional<std::string_view> afterEquals;
            if (eq != std::string_view::npos) afterEquals = rest.substr(eq + 1);
            std::optional<std::string> value = flagValue(*f, afterEquals, {}, words, i);
            if (!value) {
                out.error = "flag needs an argument: " + w;
                return out;
            }
            if (auto err = setFlag(*f, *value)) {
                // Flags set by earlier words keep their new values when an error ends the parse.
                out.error = *err;
                return out;
            }
            continue;
        }
        std::string_view shorts = std::string_view(w).substr(1);
        // Each pass handles one shorthand. With a switch v and an integer n, "-vn5" first sets v
        // and leaves "n5", then n takes "5" and the word is done.
        while (!shorts.empty()) {
            auto c = static_cast<unsigned char>(shorts[0]);
            const Flag* f = findShort(flags, static_cast<char>(c));
            if (f == nullptr) {
                out.error = "unknown shorthand flag: " + quoteChar(c) + " in -" + std::string(shorts);
                return out;
            }
            std::optional<std::string_view> afterEquals;
            if (shorts.size() > 2 && shorts[1] == '=') afterEquals = shorts.substr(2);
            std::optional<std::string> value = flagValue(*f, afterEquals, shorts.substr(1), words, i);
            if (!value) {
                out.error = "flag needs an argument: " + quoteChar(c) + " in -" + std::string(shorts);
                return out;
            }
            if (auto err = setFlag(*f, *value)) {
                out.error = *err;
                return out;
            }
            // A switch leaves the rest of the word to the next shorthands; a value takes it all.
            shorts = afterEquals || f->kind != FlagKind::Bool ? std::string_view{} : shorts.substr(1);
        }
    }
    return out;
}

std::string flagUsages(std::vector<Flag> flags) {
    // The list is taken by value, so sorting leaves the caller's order alone.
    std::sort(flags.begin(), flags.end(), [](const Flag& a, const Flag& b) { return a.name < b.name; });
    std::vector<std::string> lefts;
    size_t widest = 0;
    for (const auto& f : flags) {
        // Both prefixes before "--" are six characters wide, so the long names line up with or
        // without a shorthand.
        std::string left = f.shorthand != 0 ? std::string("  -") + f.shorthand + ", --" + f.name : "      --" + f.name;
        if (f.kind == FlagKind::Int) left += " int";
        widest = std::max(widest, left.size());
        lefts.push_back(std::move(left));
    }
    std::string out;
    for (size_t k = 0; k < flags.size(); ++k) {
        std::string line = lefts[k];
        // Pads to a common column: with a widest left part of 20, one of 12 gets 11 spaces and the
        // widest gets 3. The count cannot go below 3.
        line.append(widest + 3 - line.size(), ' ');
        line += flags[k].usage;
        if (flags[k].kind == FlagKind::Int && flags[k].intDefault != 0)
            line += " (default " + std::to_string(flags[k].intDefault) + ")";
        out += line;
        out += '\n';
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t')) out.pop_back();
    // The text ends in exactly one newline, also when the list is empty.
    out += '\n';
    return out;
}

}  // namespace cmd

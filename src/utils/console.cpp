/*
 * Formats messages and writes them to the terminal, with colour where it is wanted. Both output
 * paths, printColored for standard output and diagnose for standard error, expand their values
 * through format and end the text with a newline. Each stream has its own colour flag, set by
 * InitColor; until that runs, everything is plain.
 */
#include "utils/console.h"

#include "utils/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace utils {

namespace {
bool colorOn = false;
bool errColorOn = false;

std::string startSeq(int attr) { return "\x1b[" + std::to_string(attr) + "m"; }
const std::string resetSeq = "\x1b[0m";

// Only 'f' looks at the verb; otherwise the type held by the value decides, so "%d" with a string
// prints the string. Under 'f' an integer 3 with precision 1 gives "3.0", and a value that is no
// number gives 0.
void appendArg(std::string& out, const Arg& a, char verb, int precision) {
    if (verb == 'f') {
        double d = 0;
        if (auto p = std::get_if<double>(&a)) d = *p;
        else if (auto i = std::get_if<int64_t>(&a)) d = static_cast<double>(*i);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*f", precision < 0 ? 6 : precision, d);
        out += buf;
        return;
    }
    if (auto s = std::get_if<std::string_view>(&a)) {
        out += *s;
    } else if (auto i = std::get_if<int64_t>(&a)) {
        out += std::to_string(*i);
    } else if (auto d = std::get_if<double>(&a)) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%g", *d);
        out += buf;
    } else if (auto e = std::get_if<ErrorValue>(&a)) {
        out += e->nil ? std::string_view("<nil>") : std::string_view(e->text);
    }
}
}  // namespace

void InitColor() {
    const char* term = std::getenv("TERM");
    bool dumb = term != nullptr && std::string_view(term) == "dumb";
    // The streams are judged separately, so redirecting one to a file leaves colour on the other.
    colorOn = !dumb && isatty(STDOUT_FILENO) == 1;
    errColorOn = !dumb && isatty(STDERR_FILENO) == 1;
}

bool ColorOn() { return colorOn; }
// Sets the flag for standard output alone; diagnose keeps its own.
void SetColorForTesting(bool on) { colorOn = on; }

// Values are used in order and surplus ones ignored. "%.1f" with 2.34 reads precision 1, then verb
// 'f', and gives "2.3"; "%d" with no value left gives "%!d(MISSING)". A "%" at the very end is
// copied as it is.
std::string format(std::string_view fmt, std::initializer_list<Arg> values) {
    std::string out;
    out.reserve(fmt.size() + 32);
    auto next = values.begin();
    for (size_t i = 0; i < fmt.size(); ++i) {
        char ch = fmt[i];
        if (ch != '%' || i + 1 == fmt.size()) {
            out += ch;
            continue;
        }
        size_t j = i + 1;
        int precision = -1;
        if (fmt[j] == '.') {
            precision = 0;
            ++j;
            while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') precision = precision * 10 + (fmt[j++] - '0');
        }
        // The text ended inside a precision, as in "%.2": the unfinished piece is copied
        // unchanged.
        if (j >= fmt.size()) {
            out.append(fmt.substr(i));
            break;
        }
        char verb = fmt[j];
        if (verb == '%') {
            out += '%';
        } else if (next != values.end()) {
            appendArg(out, *next++, verb, precision);
        } else {
            out += "%!";
            out += verb;
            out += "(MISSING)";
        }
        // Moves to the verb; the loop's own increment then steps past it.
        i = j;
    }
    return out;
}

std::string colorText(int attr, std::string_view text) {
    if (!colorOn) return std::string(text);
    std::string out = startSeq(attr);
    out += text;
    out += resetSeq;
    return out;
}

void printColored(std::string_view text, int attr, std::initializer_list<Arg> values) {
    // Without values format is skipped, so a "%" in the text, even "%%", is printed untouched.
    std::string body = values.size() == 0 ? std::string(text) : format(text, values);
    // The newline is judged on the text before formatting, so a value cannot add or remove it.
    if (text.empty() || text.back() != '\n') body += '\n';
    if (colorOn) writeAll(STDOUT_FILENO, startSeq(attr));
    writeAll(STDOUT_FILENO, body);
    if (colorOn) writeAll(STDOUT_FILENO, resetSeq);
}

void fatal(std::string_view t, std::initializer_list<Arg> v) {
    red(t, v);
    exitNow(2);
}

void diagnose(std::string_view text, int attr, std::initializer_list<Arg> values) {
    std::string line = values.size() == 0 ? std::string(text) : format(text, values);
    if (text.empty() || text.back() != '\n') line += '\n';
    // The sequences are joined to the line first, so that it goes out in a single writeAll call,
    // unlike the separate calls in printColored.
    if (errColorOn) line = startSeq(attr) + line + resetSeq;
    writeAll(STDERR_FILENO, line);
}

void fail(std::string_view t, std::initializer_list<Arg> v) {
    complain(t, v);
    exitNow(2);
}

}  // namespace utils

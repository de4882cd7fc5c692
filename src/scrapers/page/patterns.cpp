#include "scrapers/page/patterns.h"

#include <re2/re2.h>

#include "utils/utf8.h"

namespace scrapers {

std::optional<Patterns> compilePatterns(const std::vector<std::string>& texts, PatternError* err) {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    // The caller names the pattern in its own message; RE2 would also write to stderr.
    options.set_log_errors(false);
    Patterns out;
    out.list.reserve(texts.size());
    for (const std::string& text : texts) {
        auto re = std::make_shared<const RE2>(text, options);
        if (!re->ok()) {
            std::string why = re->error();
            // Patterns copied from other tools often repeat a group with \1, which RE2, matching in linear
            // time, cannot do: say so, and how to do without.
            if (re->error_code() == RE2::ErrorBadEscape && utils::isDigit(re->error_arg().back()))
                why += "；RE2 不支持反向引用（\\1 之类），请把要重复的部分照写一遍，例如 (ab)\\1 写成 (ab)(ab)，"
                       "(.)\\1 这类“任意字符重复”无法表达，可改为列出要删的具体文字";
            if (err != nullptr) *err = PatternError{text, why};
            return std::nullopt;
        }
        out.list.push_back(std::move(re));
    }
    return out;
}

std::string_view trimBlank(std::string_view s) { return utils::trimSpace(s); }

bool removeMatches(const Patterns& p, std::string& line) {
    const size_t before = line.size();
    for (const auto& re : p.list) RE2::GlobalReplace(&line, *re, "");
    // Removing only ever shortens; a pattern that matched nothing but the
    // empty string has not emptied the line.
    return line.size() == before || !trimBlank(line).empty();
}

bool anyMatch(const Patterns& p, std::string_view text) {
    for (const auto& re : p.list)
        if (RE2::PartialMatch(text, *re)) return true;
    return false;
}

std::string removeMatchesFromBody(const Patterns& p, std::string_view body) {
    if (p.list.empty()) return std::string(body);
    std::string out;
    out.reserve(body.size());
    std::string line;
    bool first = true;
    for (size_t from = 0;;) {
        const size_t nl = body.find('\n', from);
        line.assign(body.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from));
        if (removeMatches(p, line)) {
            if (!first) out += '\n';
            out += line;
            first = false;
        }
        if (nl == std::string_view::npos) break;
        from = nl + 1;
    }
    return out;
}

}  // namespace scrapers

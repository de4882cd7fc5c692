#include "scrapers/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <vector>

#include "utils/console.h"
#include "utils/utf8.h"

namespace scrapers {

const C* c = nullptr;

namespace {

struct Entry;

// A configuration value after YAML 1.1 typing of plain scalars.
struct Value {
    enum Kind { Null, Text, Int, Float, Bool, Seq, Map } kind = Null;
    std::string text;
    int64_t i = 0;
    double f = 0;
    bool b = false;
    std::vector<Entry> map;  // keys lower-cased, in document order
    std::vector<Value> seq;

    const Value* find(std::string_view key) const;
};

struct Entry {
    std::string key;
    Value value;
};

Value valueOf(Value::Kind kind, std::string text = {}) {
    Value v;
    v.kind = kind;
    v.text = std::move(text);
    return v;
}

const Value* Value::find(std::string_view key) const {
    const Value* found = nullptr;
    for (const auto& [k, v] : map)
        if (k == key) found = &v;  // of keys equal but for case, the last one wins
    return found;
}

struct Default {
    std::string_view key;
    std::string_view value;
};
constexpr std::array<Default, 4> defaults = {{
    {"book.name", "#info>h1"},
    {"book.contentlist", "#list dd>a"},
    {"chapter.chaptername", ".bookname h1"},
    {"chapter.content", "#content"},
}};

constexpr std::array<std::string_view, 11> extensions = {"json", "toml", "yaml", "yml", "properties", "props",
                                                         "prop", "hcl",  "dotenv", "env", "ini"};

// Digits of `base` with "_" allowed anywhere after the first character, as YAML 1.1 integers have them.
std::optional<int64_t> digitsValue(std::string_view s, int base, bool negative) {
    if (s.empty()) return std::nullopt;
    std::string clean;
    for (char ch : s)
        if (ch != '_') clean += ch;
    if (clean.empty()) return std::nullopt;
    uint64_t v = 0;
    auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v, base);
    if (ec != std::errc() || end != clean.data() + clean.size()) return std::nullopt;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (v > limit) return std::nullopt;
    if (negative) return v == (uint64_t{1} << 63) ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(v);
    return static_cast<int64_t>(v);
}

std::optional<int64_t> yamlInt(std::string_view s) {
    bool neg = false;
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty() || body[0] == '_') return std::nullopt;
    if (body.size() > 2 && body[0] == '0' && body[1] == 'b') return digitsValue(body.substr(2), 2, neg);
    if (body.size() > 2 && body[0] == '0' && body[1] == 'x') return digitsValue(body.substr(2), 16, neg);
    if (body == "0") return 0;
    if (body[0] == '0') return digitsValue(body.substr(1), 8, neg);
    if (body.find(':') != std::string_view::npos) {
        // Base 60: 1:30 is 90.
        int64_t total = 0;
        size_t start = 0;
        bool first = true;
        while (start <= body.size()) {
            size_t colon = body.find(':', start);
            std::string_view part = body.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
            auto v = digitsValue(part, 10, false);
            if (!v || (!first && (*v > 59 || part.size() > 2))) return std::nullopt;
            if (total > (std::numeric_limits<int64_t>::max() - *v) / 60) return std::nullopt;
            total = total * 60 + *v;
            first = false;
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
        return neg ? -total : total;
    }
    if (body[0] < '1' || body[0] > '9') return std::nullopt;
    return digitsValue(body, 10, neg);
}

std::optional<double> yamlFloat(std::string_view s) {
    std::string_view body = s;
    bool neg = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    if (utils::isOneOf(body, {".inf", ".Inf", ".INF"})) return neg ? -INFINITY : INFINITY;
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return NAN;
    // [0-9][0-9_]* optional, then "." [0-9.]* then an optional exponent with a sign.
    size_t i = 0;
    std::string clean;
    while (i < body.size() && ((body[i] >= '0' && body[i] <= '9') || (body[i] == '_' && i > 0))) {
        if (body[i] != '_') clean += body[i];
        ++i;
    }
    if (i >= body.size() || body[i] != '.') return std::nullopt;
    clean += '.';
    ++i;
    bool sawSecondDot = false;
    while (i < body.size() && ((body[i] >= '0' && body[i] <= '9') || body[i] == '.' || body[i] == '_')) {
        if (body[i] == '.') sawSecondDot = true;
        if (body[i] != '_') clean += body[i];
        ++i;
    }
    if (sawSecondDot) return std::nullopt;
    if (i < body.size()) {
        if ((body[i] != 'e' && body[i] != 'E') || i + 2 >= body.size() || (body[i + 1] != '+' && body[i + 1] != '-'))
            return std::nullopt;
        clean += 'e';
        clean += body.substr(i + 1);
        for (size_t k = i + 2; k < body.size(); ++k)
            if (body[k] < '0' || body[k] > '9') return std::nullopt;
    }
    if (clean == ".") return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), v);
    if (ec != std::errc() && ec != std::errc::result_out_of_range) return std::nullopt;
    if (end != clean.data() + clean.size()) return std::nullopt;
    return neg ? -v : v;
}

Value typedScalar(const std::string& s) {
    Value v;
    if (utils::isOneOf(s, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) {
        v.kind = Value::Bool;
        v.b = true;
    } else if (utils::isOneOf(s, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
        v.kind = Value::Bool;
    } else if (utils::isOneOf(s, {"", "~", "null", "Null", "NULL"})) {
        v.kind = Value::Null;
    } else if (auto i = yamlInt(s)) {
        v.kind = Value::Int;
        v.i = *i;
    } else if (auto f = yamlFloat(s)) {
        v.kind = Value::Float;
        v.f = *f;
    } else {
        v.kind = Value::Text;
        v.text = s;
    }
    return v;
}

// How much of a configuration file is read at all: far more than any real one, far less than a file
// built to exhaust the memory.
constexpr size_t maxConfigBytes = size_t{1} << 20;
constexpr size_t maxConfigAliases = 100;
constexpr size_t maxConfigNodes = 100000;

// Counts the aliases of a text without building its tree, where one alias can stand for a whole
// subtree and a few of them for billions of nodes.
struct AliasCounter : YAML::EventHandler {
    size_t aliases = 0;
    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
    void OnAlias(const YAML::Mark&, YAML::anchor_t) override { ++aliases; }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnSequenceEnd() override {}
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
    void OnMapEnd() override {}
};

// Thrown when a file holds more nodes than maxConfigNodes, counting every use of an alias.
struct TooManyNodes : std::exception {};

Value fromNode(const YAML::Node& n, size_t& budget) {
    if (budget-- == 0) throw TooManyNodes{};
    Value v;
    switch (n.Type()) {
        case YAML::NodeType::Scalar:
            // Only plain scalars are typed; quoted ones and explicitly tagged ones stay text.
            if (n.Tag() == "?") return typedScalar(n.Scalar());
            v.kind = Value::Text;
            v.text = n.Scalar();
            return v;
        case YAML::NodeType::Sequence:
            v.kind = Value::Seq;
            for (const auto& item : n) v.seq.push_back(fromNode(item, budget));
            return v;
        case YAML::NodeType::Map:
            v.kind = Value::Map;
            for (const auto& kv : n) {
                if (!kv.first.IsScalar()) continue;
                v.map.push_back({utils::lowerASCII(kv.first.Scalar()), fromNode(kv.second, budget)});
            }
            return v;
        default:
            return v;
    }
}

// Parses a configuration file's text; nullopt when it is not YAML or its top level is no mapping.
std::optional<Value> parseConfig(std::string_view text) {
    if (text.size() > maxConfigBytes) return std::nullopt;
    YAML::Node root;
    try {
        std::istringstream in{std::string(text)};
        YAML::Parser parser(in);
        AliasCounter counter;
        // Only the first document is read, as YAML::Load reads it; asking for the next one again and again
        // never ends on some inputs.
        parser.HandleNextDocument(counter);
        if (counter.aliases > maxConfigAliases) return std::nullopt;
        root = YAML::Load(std::string(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!root.IsDefined() || root.IsNull()) return valueOf(Value::Map);
    if (!root.IsMap()) return std::nullopt;
    try {
        size_t budget = maxConfigNodes;
        return fromNode(root, budget);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The effective settings: the file's values over the defaults, arranged as nested mappings.
Value effectiveSettings(const Value& file) {
    Value eff;
    eff.kind = Value::Map;
    auto sectionOf = [&](std::string_view name) -> Value& {
        for (auto& [k, v] : eff.map)
            if (k == name) return v;
        eff.map.push_back({std::string(name), valueOf(Value::Map)});
        return eff.map.back().value;
    };
    for (const auto& d : defaults) {
        size_t dot = d.key.find('.');
        std::string_view section = d.key.substr(0, dot), leaf = d.key.substr(dot + 1);
        const Value* chosen = nullptr;
        if (const Value* whole = file.find(d.key); whole && whole->kind != Value::Null) chosen = whole;
        const Value* sectionValue = file.find(section);
        if (!chosen && sectionValue && sectionValue->kind == Value::Map) {
            if (const Value* nested = sectionValue->find(leaf); nested && nested->kind != Value::Null) chosen = nested;
        }
        if (!chosen && sectionValue && sectionValue->kind != Value::Null && sectionValue->kind != Value::Map) {
            // A scalar or a list in place of the section stands for the whole section.
            Value& slot = sectionOf(section);
            slot = *sectionValue;
            continue;
        }
        Value& slot = sectionOf(section);
        if (slot.kind != Value::Map) continue;
        Value leafValue;
        if (chosen) leafValue = *chosen;
        else leafValue = valueOf(Value::Text, std::string(d.value));
        slot.map.push_back({std::string(leaf), leafValue});
    }
    return eff;
}

std::optional<std::string> asText(const Value& v) {
    switch (v.kind) {
        case Value::Text: return v.text;
        case Value::Int: return std::to_string(v.i);
        case Value::Bool: return std::string(v.b ? "1" : "0");
        case Value::Float: {
            if (std::isnan(v.f)) return std::string("NaN");
            if (std::isinf(v.f)) return std::string(v.f > 0 ? "+Inf" : "-Inf");
            char buf[400];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v.f, std::chars_format::fixed);
            if (ec != std::errc()) return std::nullopt;
            return std::string(buf, end);
        }
        default: return std::nullopt;
    }
}

// Field names regardless of letter case; keys are held lower-cased, and of keys met twice (a section
// written again further down, "Book" beside "book") the last one counts, for every key alike.
const Value* field(const Value& m, std::string_view name) { return m.find(utils::lowerASCII(name)); }

C decode(const Value& eff) {
    C out;
    auto fill = [&](std::string_view section, std::initializer_list<std::pair<std::string_view, std::string*>> fields) {
        const Value* s = field(eff, section);
        if (!s || s->kind != Value::Map) return;
        for (const auto& [name, target] : fields) {
            const Value* v = field(*s, name);
            if (!v) continue;
            if (auto t = asText(*v)) *target = *t;
        }
    };
    fill("Book", {{"Name", &out.Book.Name}, {"ContentList", &out.Book.ContentList}});
    fill("Chapter", {{"ChapterName", &out.Chapter.ChapterName}, {"Content", &out.Chapter.Content}});
    return out;
}

// An optional key's value, written whole at the top ("book.unique: true") or inside its section; a null
// value counts as not written.
const Value* optionalKey(const Value& file, std::string_view key) {
    if (const Value* whole = field(file, key); whole && whole->kind != Value::Null) return whole;
    size_t dot = key.find('.');
    if (dot == std::string_view::npos) return nullptr;
    const Value* section = field(file, key.substr(0, dot));
    if (!section || section->kind != Value::Map) return nullptr;
    const Value* leaf = field(*section, key.substr(dot + 1));
    return leaf && leaf->kind != Value::Null ? leaf : nullptr;
}

// Reads the optional keys; false with `err` set at the first value of the wrong kind.
struct OptionalKeys {
    const Value& file;
    std::string& err;

    bool fail(std::string_view key, std::string_view wants) {
        err = utils::format(utils::msg::BadConfigValue, {key, wants});
        return false;
    }
    bool text(std::string_view key, std::string& out) {
        const Value* v = optionalKey(file, key);
        if (!v) return true;
        std::optional<std::string> t = v->kind == Value::Bool ? std::nullopt : asText(*v);
        if (!t) return fail(key, "应为文本");
        out = *t;
        return true;
    }
    bool flag(std::string_view key, bool& out) {
        const Value* v = optionalKey(file, key);
        if (!v) return true;
        if (v->kind == Value::Text && typedScalar(v->text).kind == Value::Bool) {
            out = typedScalar(v->text).b;
            return true;
        }
        if (v->kind != Value::Bool) return fail(key, "应为 true 或 false");
        out = v->b;
        return true;
    }
    bool count(std::string_view key, int64_t& out) {
        const Value* v = optionalKey(file, key);
        if (!v) return true;
        if (v->kind != Value::Int || v->i < 0) return fail(key, "应为 0 或正整数");
        out = v->i;
        return true;
    }
    template <typename E>
    bool choice(std::string_view key, std::initializer_list<std::pair<std::string_view, E>> names, E& out,
                std::string_view wants) {
        const Value* v = optionalKey(file, key);
        if (!v) return true;
        if (v->kind == Value::Text) {
            for (const auto& [name, value] : names) {
                if (utils::equalsIgnoringASCIICase(v->text, name)) {
                    out = value;
                    return true;
                }
            }
        }
        return fail(key, wants);
    }
    // A list of texts; a single text counts as a list of one.
    bool texts(std::string_view key, std::vector<std::string>& out) {
        const Value* v = optionalKey(file, key);
        if (!v) return true;
        if (v->kind == Value::Seq) {
            for (const Value& item : v->seq) {
                std::optional<std::string> t = item.kind == Value::Text ? std::optional(item.text) : std::nullopt;
                if (!t) return fail(key, "应为文本或文本列表");
                out.push_back(*t);
            }
            return true;
        }
        if (v->kind != Value::Text) return fail(key, "应为文本或文本列表");
        out.push_back(v->text);
        return true;
    }
};

// The keys beyond the four selectors, each read by its kind; what a value means (a pattern, a pause, a
// selector, a script) is for the layer that uses it to judge.
struct OptionalKey {
    std::string_view key;
    bool (*read)(OptionalKeys& k, std::string_view key, C& out);
};

#define MJF_KEY(name, how) {name, [](OptionalKeys& k, std::string_view key, C& out) { return how; }}
const OptionalKey optionalKeys[] = {
    MJF_KEY("book.nameattr", k.text(key, out.Book.NameAttr)),
    MJF_KEY("book.pages", k.text(key, out.Book.Pages)),
    MJF_KEY("book.unique", k.flag(key, out.Book.Unique)),
    MJF_KEY("book.links", k.choice<LinkMode>(key, {{"resolve", LinkMode::Resolve}, {"join", LinkMode::Join}},
                                             out.Book.Links, "应为 resolve 或 join")),
    MJF_KEY("book.reverse", k.flag(key, out.Book.Reverse)),
    MJF_KEY("book.title", k.text(key, out.Book.Title)),
    MJF_KEY("book.author", k.text(key, out.Book.Author)),
    MJF_KEY("book.intro", k.text(key, out.Book.Intro)),
    MJF_KEY("book.cover", k.text(key, out.Book.Cover)),
    MJF_KEY("book.script", k.text(key, out.Book.Script)),
    MJF_KEY("chapter.next", k.text(key, out.Chapter.Next)),
    MJF_KEY("chapter.nexttext", k.texts(key, out.Chapter.NextText)),
    MJF_KEY("chapter.text", k.choice<TextMode>(key, {{"plain", TextMode::Plain}, {"tidy", TextMode::Tidy}},
                                               out.Chapter.Text, "应为 plain 或 tidy")),
    MJF_KEY("chapter.remove", k.texts(key, out.Chapter.Remove)),
    MJF_KEY("chapter.titleremove", k.texts(key, out.Chapter.TitleRemove)),
    MJF_KEY("chapter.drop", k.text(key, out.Chapter.Drop)),
    MJF_KEY("chapter.all", k.flag(key, out.Chapter.All)),
    MJF_KEY("chapter.script", k.text(key, out.Chapter.Script)),
    MJF_KEY("output.epub", k.flag(key, out.Output.Epub)),
    MJF_KEY("output.language", k.text(key, out.Output.Language)),
    MJF_KEY("resume", k.flag(key, out.Resume)),
    MJF_KEY("recheck", k.count(key, out.Recheck)),
    MJF_KEY("site.delay", k.text(key, out.Site.Delay)),
    MJF_KEY("site.backoff", k.flag(key, out.Site.Backoff)),
    MJF_KEY("site.cookies", k.text(key, out.Site.Cookies)),
    MJF_KEY("site.throttled", k.texts(key, out.Site.Throttled)),
    MJF_KEY("site.useragent", k.text(key, out.Site.UserAgent)),
    MJF_KEY("site.charset", k.text(key, out.Site.Charset)),
    MJF_KEY("site.timeout", k.text(key, out.Site.Timeout)),
};
#undef MJF_KEY

bool decodeOptional(const Value& file, C& out, std::string& err) {
    OptionalKeys k{file, err};
    for (const OptionalKey& o : optionalKeys)
        if (!o.read(k, o.key, out)) return false;
    return true;
}

// ---- keys the tool does not know -------------------------------------------

bool knownKey(std::string_view key) {
    for (const auto& d : defaults)
        if (d.key == key) return true;
    for (const OptionalKey& o : optionalKeys)
        if (o.key == key) return true;
    return false;
}

bool isSection(std::string_view name) { return utils::isOneOf(name, {"book", "chapter", "output", "site"}); }

// Optimal string alignment distance: a swap of two neighbours counts as one edit, as typos go.
size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

std::string_view leafOf(std::string_view key) {
    size_t dot = key.rfind('.');
    return dot == std::string_view::npos ? key : key.substr(dot + 1);
}

// The known key an unknown one was most likely meant to be: one with the same last name in another
// section ("book.resume" for "resume"), else the nearest within two edits; empty when none is close.
std::string nearestKey(std::string_view unknown) {
    std::vector<std::string_view> candidates{"book", "chapter", "output", "site"};
    for (const auto& d : defaults) candidates.push_back(d.key);
    for (const OptionalKey& o : optionalKeys) candidates.push_back(o.key);
    for (std::string_view k : candidates)
        if (k.find('.') != std::string_view::npos || unknown.find('.') != std::string_view::npos)
            if (leafOf(k) == leafOf(unknown)) return std::string(k);
    std::string_view best;
    size_t bestDistance = 3;
    // Short names are too easily near one another to guess between.
    const size_t limit = unknown.size() < 6 ? 1 : 2;
    for (std::string_view k : candidates) {
        if (unknown.size() > k.size() + limit || k.size() > unknown.size() + limit) continue;
        size_t d = editDistance(unknown, k);
        if (d <= limit && d < bestDistance) best = k, bestDistance = d;
    }
    return std::string(best);
}

std::string unknownKeyLine(std::string_view key) {
    std::string shown = utils::excerpt(key);
    std::string near = nearestKey(key);
    if (near.empty()) return utils::format(utils::msg::UnknownKey, {std::string_view(shown)});
    return utils::format(utils::msg::UnknownKeyNear, {std::string_view(shown), std::string_view(near)});
}

// A line for each key of the file the tool does not know: unknown keys are ignored, but a misspelt one
// would silently leave its setting at the default.
std::vector<std::string> unknownKeys(const Value& file) {
    std::vector<std::string> out;
    for (const auto& [key, value] : file.map) {
        if (knownKey(key)) continue;
        if (isSection(key)) {
            // A scalar or a list in place of a section stands for the whole section, and has no keys.
            if (value.kind != Value::Map) continue;
            for (const auto& [leaf, ignored] : value.map) {
                std::string dotted = key + "." + leaf;
                if (!knownKey(dotted)) out.push_back(unknownKeyLine(dotted));
            }
            continue;
        }
        out.push_back(unknownKeyLine(key));
    }
    return out;
}

// A line for each known key written with no value: YAML reads an unquoted value that starts with "#"
// as a comment, and the key then silently keeps its default, or stays unset.
std::vector<std::string> emptyKeys(const Value& file) {
    std::vector<std::string> out;
    auto check = [&](std::string_view key) {
        bool empty = false;
        if (const Value* whole = field(file, key)) empty = whole->kind == Value::Null;
        const size_t dot = key.find('.');
        if (!empty && dot != std::string_view::npos) {
            const Value* section = field(file, key.substr(0, dot));
            if (section && section->kind == Value::Map)
                if (const Value* leaf = field(*section, key.substr(dot + 1))) empty = leaf->kind == Value::Null;
        }
        if (empty) out.push_back(utils::format(utils::msg::EmptyValue, {key}));
    };
    for (const auto& d : defaults) check(d.key);
    for (const OptionalKey& o : optionalKeys) check(o.key);
    return out;
}

bool needsQuotes(std::string_view s) {
    if (s.empty() || s.front() == ' ' || s.back() == ' ') return true;
    if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return true;
    if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos || s.back() == ':')
        return true;
    for (char ch : s)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) return true;
    return typedScalar(std::string(s)).kind != Value::Text;
}

std::string emitScalar(std::string_view s) {
    if (!needsQuotes(s)) return std::string(s);
    std::string out = "'";
    for (char ch : s) {
        if (ch == '\'') out += '\'';
        out += ch;
    }
    return out + "'";
}

// Block-style YAML with keys sorted by code point and two spaces of indentation per level.
std::string emitDefaults() {
    std::map<std::string, std::map<std::string, std::string>> tree;
    for (const auto& d : defaults) {
        size_t dot = d.key.find('.');
        tree[std::string(d.key.substr(0, dot))][std::string(d.key.substr(dot + 1))] = d.value;
    }
    std::string out;
    for (const auto& [section, leaves] : tree) {
        out += section + ":\n";
        for (const auto& [leaf, value] : leaves) out += "  " + leaf + ": " + emitScalar(value) + "\n";
    }
    return out;
}

void logError(const std::string& text) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    utils::writeAll(STDOUT_FILENO, std::string("ERROR ") + stamp + " " + text + "\n");
}

// The candidates in search order, under the current directory's absolute path taken once.
std::optional<std::string> findConfigFile() {
    std::string dir;
    if (char* cwd = getcwd(nullptr, 0)) {
        dir = std::string(cwd) + "/";
        std::free(cwd);
    } else {
        int err = errno;
        logError("Couldn't discover absolute path");
        logError(std::strerror(err));
    }
    std::vector<std::string> names;
    for (auto ext : extensions) names.push_back(dir + "mjf." + std::string(ext));
    names.push_back(dir + "mjf");
    for (const auto& name : names) {
        struct stat st;
        if (stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return name;
    }
    return std::nullopt;
}

bool writeDefaults() {
    std::string content = emitDefaults();
    // Never through a link: a dangling mjf.yml must not make the file appear somewhere else.
    int fd = open("mjf.yml", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    ssize_t n = write(fd, content.data(), content.size());
    bool ok = n == static_cast<ssize_t>(content.size()) && fsync(fd) == 0;
    close(fd);
    return ok;
}

Value fileSettings;

}  // namespace

void initConfig() {
    auto path = findConfigFile();
    if (!path) {
        if (!writeDefaults()) utils::fatal(utils::msg::ConfigWriteFailed);
        utils::yellow(utils::msg::ConfigGenerated);
        fileSettings = valueOf(Value::Map);
        return;
    }
    std::string text;
    std::optional<Value> parsed;
    if (utils::readWhole(*path, text, maxConfigBytes)) parsed = parseConfig(text);
    if (!parsed) utils::fatal(utils::msg::ConfigUnreadable);
    fileSettings = std::move(*parsed);
}

void InitSelectors() {
    initConfig();
    static C loaded;
    c = &loaded;
    loaded = decode(effectiveSettings(fileSettings));
    std::string err;
    if (!decodeOptional(fileSettings, loaded, err)) utils::fatal(err);
    for (const std::string& line : unknownKeys(fileSettings)) utils::warn(line);
    for (const std::string& line : emptyKeys(fileSettings)) utils::warn(line);
}

std::optional<C> selectorsFromYaml(std::string_view text, std::string* keyError, std::vector<std::string>* unknown,
                                   std::vector<std::string>* empty) {
    auto parsed = parseConfig(text);
    if (!parsed) return std::nullopt;
    C out = decode(effectiveSettings(*parsed));
    std::string err;
    if (!decodeOptional(*parsed, out, err)) {
        if (keyError) *keyError = err;
        return std::nullopt;
    }
    if (unknown) *unknown = unknownKeys(*parsed);
    if (empty) *empty = emptyKeys(*parsed);
    return out;
}

std::string defaultConfigText() { return emitDefaults(); }

}  // namespace scrapers

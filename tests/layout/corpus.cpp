#include "corpus.h"

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "support/process.h"
#include "utils/utf8.h"

namespace corpus {

namespace {

using testing_support::readFile;

const std::string generator = std::string(MJF_SOURCE_DIR) + "/tests/layout/sites.py";

// Just enough JSON for family.json, as Python's json module writes it.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    const Json* get(const std::string& key) const {
        const auto it = fields.find(key);
        return it == fields.end() ? nullptr : &it->second;
    }
    std::string string(const std::string& key, const std::string& otherwise = "") const {
        const Json* v = get(key);
        return v && v->kind == String ? v->text : otherwise;
    }
    std::vector<std::string> strings(const std::string& key) const {
        std::vector<std::string> out;
        if (const Json* v = get(key))
            for (const Json& item : v->items) out.push_back(item.text);
        return out;
    }
};

class Parser {
  public:
    explicit Parser(const std::string& s) : s_(s) {}

    Json document() {
        Json v = value();
        space();
        if (at_ != s_.size()) fail("text after the value");
        return v;
    }

  private:
    const std::string& s_;
    size_t at_ = 0;

    [[noreturn]] void fail(const std::string& why) const {
        throw std::runtime_error("family.json: " + why + " at byte " + std::to_string(at_));
    }
    void space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) ++at_;
    }
    bool take(char c) {
        space();
        if (at_ < s_.size() && s_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    bool word(const std::string& w) {
        if (s_.compare(at_, w.size(), w) != 0) return false;
        at_ += w.size();
        return true;
    }

    Json value() {
        space();
        Json v;
        if (take('{')) {
            v.kind = Json::Object;
            if (take('}')) return v;
            do {
                space();
                std::string key = string();
                if (!take(':')) fail("':' expected");
                v.fields[key] = value();
            } while (take(','));
            if (!take('}')) fail("'}' expected");
        } else if (take('[')) {
            v.kind = Json::Array;
            if (take(']')) return v;
            do v.items.push_back(value());
            while (take(','));
            if (!take(']')) fail("']' expected");
        } else if (at_ < s_.size() && s_[at_] == '"') {
            v.kind = Json::String;
            v.text = string();
        } else if (word("true") || word("false")) {
            v.kind = Json::Bool;
        } else if (word("null")) {
        } else {
            const size_t start = at_;
            while (at_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[at_])) || s_[at_] == '-' ||
                                       s_[at_] == '.' || s_[at_] == 'e' || s_[at_] == 'E' || s_[at_] == '+'))
                ++at_;
            if (at_ == start) fail("a value expected");
            v.kind = Json::Number;
            v.text = s_.substr(start, at_ - start);
        }
        return v;
    }

    unsigned hex4() {
        if (at_ + 4 > s_.size()) fail("a short \\u escape");
        const unsigned v = static_cast<unsigned>(std::stoul(s_.substr(at_, 4), nullptr, 16));
        at_ += 4;
        return v;
    }

    std::string string() {
        if (at_ >= s_.size() || s_[at_] != '"') fail("a string expected");
        ++at_;
        std::string out;
        while (at_ < s_.size() && s_[at_] != '"') {
            const char c = s_[at_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size()) break;
            const char e = s_[at_++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    unsigned cp = hex4();
                    if (cp >= 0xD800 && cp < 0xDC00 && word("\\u")) cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
                    utils::appendUtf8(out, cp);
                    break;
                }
                default: out += e;
            }
        }
        if (at_ >= s_.size()) fail("an unterminated string");
        ++at_;
        return out;
    }
};

// The corpus directory of this process, made on first use and removed at exit.
const testing_support::TempDir& corpusDir() {
    static const testing_support::TempDir dir;
    return dir;
}

Family load(const std::string& name) {
    const std::string dir = corpusDir().file(name);
    const testing_support::RunResult made = testing_support::run({.argv = {"/usr/bin/env", "python3", generator, corpusDir().path, name}});
    if (made.status != 0) throw std::runtime_error("sites.py " + name + " failed: " + made.err);
    const Json j = Parser(readFile(dir + "/family.json")).document();
    Family f{.name = name, .dir = dir, .catalogue = j.string("catalogue")};
    if (const std::string rules = j.string("rules"); !rules.empty()) f.rules = dir + "/" + rules;
    f.book = j.string("expect") == "book";
    f.reason = j.string("reason");
    f.title = j.string("title");
    f.answer = j.string("answer", "n");
    f.plain = j.string("text", "tidy") == "plain";
    f.pages = j.strings("pages");
    f.junk = j.strings("junk");
    if (const Json* chapters = j.get("chapters"))
        for (const Json& c : chapters->items) f.chapters.push_back({c.string("title"), c.strings("paragraphs")});
    return f;
}

}  // namespace

std::string Family::reference() const { return readFile(dir + "/reference.yml"); }

const std::vector<std::string>& names() {
    static const std::vector<std::string> all = [] {
        const testing_support::RunResult listed = testing_support::run({.argv = {"/usr/bin/env", "python3", generator, "--list"}});
        std::vector<std::string> out;
        std::istringstream lines(listed.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) out.push_back(line);
        return out;
    }();
    return all;
}

std::vector<std::string> bookNames() {
    std::vector<std::string> out;
    for (const std::string& n : names())
        if (!n.starts_with("refuse_")) out.push_back(n);
    return out;
}

std::vector<std::string> refusalNames() {
    std::vector<std::string> out;
    for (const std::string& n : names())
        if (n.starts_with("refuse_")) out.push_back(n);
    return out;
}

const Family& family(const std::string& name) {
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<Family>> made;
    std::lock_guard<std::mutex> hold(lock);
    std::unique_ptr<Family>& f = made[name];
    if (!f) f = std::make_unique<Family>(load(name));
    return *f;
}

std::string trueBook(const Family& f) {
    std::string book;
    for (const ChapterTruth& c : f.chapters) {
        book += c.title + "\n\n";
        if (f.plain) {
            // Each line as "&nbsp;×4 text<br /><br />" reads: the indent of the first one trimmed with the
            // body's start, an empty line after each.
            for (size_t i = 0; i < c.paragraphs.size(); ++i)
                book += (i > 0 ? "\u00a0\u00a0\u00a0\u00a0" : "") + c.paragraphs[i] + "\n\n";
            book += "\n\n";
            continue;
        }
        for (const std::string& p : c.paragraphs) book += "\u3000\u3000" + p + "\n";
        book += "\n";
    }
    return book;
}

}  // namespace corpus

/*
 * Writes a layout as YAML text and checks that such a text parses back to the same values.
 * entriesOf flattens the layout into an ordered list of dotted keys, and layoutYaml prints that
 * list in sections with the caller's comments. readsBackAs goes the other way through
 * selectorsFromYaml and compares field by field. The comparison covers the same fields as
 * entriesOf, so a key added to one belongs in the other too.
 */
#include "scrapers/layout/yaml.h"

#include <optional>
#include <vector>

namespace scrapers::layout {

namespace {

// In YAML's single quotes the only escape is a doubled quote, so backslashes in patterns pass
// unchanged: it's \d becomes 'it''s \d'.
std::string quoted(const std::string& value) {
    std::string out = "'";
    for (char ch : value) {
        if (ch == '\'') out += '\'';
        out += ch;
    }
    return out + "'";
}

// A comment of one line or more, each line after "# ".
std::string commentLines(const std::string& text, const std::string& indent) {
    std::string out;
    // Every line gets its own "# ", since an unmarked one would be read as YAML. An empty text
    // still gives one bare comment line, which is why layoutYaml tests for emptiness before
    // calling.
    for (size_t at = 0; at <= text.size();) {
        const size_t nl = text.find('\n', at);
        out += indent + "# " + text.substr(at, nl == std::string::npos ? std::string::npos : nl - at) + "\n";
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

// One key to write. Just one of text, flag and list carries the value; layoutYaml tests text, then
// flag, and takes the list when neither is set.
struct Entry {
    std::string key;  // "book.name"
    std::optional<std::string> text;
    std::vector<std::string> list;
    std::optional<bool> flag;
};

// The order here is the order in the file. Keys of one section must stay next to each other,
// because layoutYaml opens a section whenever the prefix changes, and a scattered key would repeat
// its heading.
std::vector<Entry> entriesOf(const C& c) {
    std::vector<Entry> e;
    // `always` writes a key even when its value is empty, as ''.
    auto text = [&](const char* key, const std::string& v, bool always = false) {
        if (always || !v.empty()) e.push_back({key, v, {}, std::nullopt});
    };
    auto list = [&](const char* key, const std::vector<std::string>& v) {
        if (!v.empty()) e.push_back({key, std::nullopt, v, std::nullopt});
    };
    // A false flag is left out, so the reader must take a missing key for false; the same holds
    // for the two mode keys below, written for one mode only.
    auto flag = [&](const char* key, bool v) {
        if (v) e.push_back({key, std::nullopt, {}, true});
    };
    text("book.name", c.Book.Name);
    text("book.nameattr", c.Book.NameAttr);
    text("book.title", c.Book.Title);
    text("book.contentlist", c.Book.ContentList, true);
    text("book.pages", c.Book.Pages);
    flag("book.unique", c.Book.Unique);
    flag("book.reverse", c.Book.Reverse);
    if (c.Book.Links == LinkMode::Resolve) text("book.links", "resolve");
    text("book.author", c.Book.Author);
    text("book.intro", c.Book.Intro);
    text("book.cover", c.Book.Cover);
    text("chapter.chaptername", c.Chapter.ChapterName, true);
    list("chapter.titleremove", c.Chapter.TitleRemove);
    text("chapter.content", c.Chapter.Content, true);
    if (c.Chapter.Text == TextMode::Tidy) text("chapter.text", "tidy");
    flag("chapter.all", c.Chapter.All);
    text("chapter.drop", c.Chapter.Drop);
    list("chapter.remove", c.Chapter.Remove);
    text("chapter.next", c.Chapter.Next);
    list("chapter.nexttext", c.Chapter.NextText);
    text("site.charset", c.Site.Charset);
    return e;
}

}  // namespace

std::string layoutYaml(const C& layout, const std::map<std::string, std::string>& comments, const std::string& header) {
    std::string out = header.empty() ? "" : commentLines(header, "");
    std::string section;
    for (const Entry& e : entriesOf(layout)) {
        // "book.contentlist" splits at its first dot into section "book" and leaf "contentlist".
        const std::string s = e.key.substr(0, e.key.find('.')), leaf = e.key.substr(e.key.find('.') + 1);
        if (s != section) {
            out += s + ":\n";
            section = s;
        }
        // Comments are looked up by the full dotted key, and a missing or empty one adds no line.
        // The indent matches that of the key.
        if (auto c = comments.find(e.key); c != comments.end() && !c->second.empty()) out += commentLines(c->second, "  ");
        out += "  " + leaf + ":";
        if (e.text) out += " " + quoted(*e.text) + "\n";
        else if (e.flag) out += " true\n";
        else {
            out += "\n";
            // The list has at least one item here, as entriesOf drops empty ones; a key with
            // nothing under it would read as null.
            for (const std::string& item : e.list) out += "    - " + quoted(item) + "\n";
        }
    }
    return out;
}

// A text that does not parse counts as a mismatch, so false covers both a broken file and a
// changed value.
bool readsBackAs(const std::string& text, const C& layout) {
    std::optional<C> back = selectorsFromYaml(text);
    if (!back) return false;
    // A fixed title makes book.name idle: left out, the file holds the default there.
    const bool nameIdle = !layout.Book.Title.empty() && layout.Book.Name.empty();
    // An idle name waives book.nameattr along with book.name, and nothing else. With both a title
    // and a name set, the name is still compared.
    const auto same = [nameIdle](const C& a, const C& b) {
        return (nameIdle || (a.Book.Name == b.Book.Name && a.Book.NameAttr == b.Book.NameAttr)) && a.Book.Title == b.Book.Title &&
               a.Book.ContentList == b.Book.ContentList && a.Book.Pages == b.Book.Pages && a.Book.Unique == b.Book.Unique &&
               a.Book.Reverse == b.Book.Reverse && a.Book.Links == b.Book.Links && a.Book.Author == b.Book.Author &&
               a.Book.Intro == b.Book.Intro && a.Book.Cover == b.Book.Cover &&
               a.Chapter.ChapterName == b.Chapter.ChapterName && a.Chapter.TitleRemove == b.Chapter.TitleRemove &&
               a.Chapter.Content == b.Chapter.Content && a.Chapter.Text == b.Chapter.Text && a.Chapter.All == b.Chapter.All &&
               a.Chapter.Drop == b.Chapter.Drop && a.Chapter.Remove == b.Chapter.Remove && a.Chapter.Next == b.Chapter.Next &&
               a.Chapter.NextText == b.Chapter.NextText && a.Site.Charset == b.Site.Charset;
    };
    return same(*back, layout);
}

}  // namespace scrapers::layout

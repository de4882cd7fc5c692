/*
 * Turns a few sample chapter pages into the selectors and patterns needed to read the rest: the
 * title, the body with what to drop from it, the link to a chapter's next page, and lines to
 * remove from the text. Title and body work the same way: an element is picked on each sample by
 * its content, then the names namesFor gives for the first sample's element are tried until one
 * selects the picked element on the other samples too. Those two fill `why` when they refuse,
 * while the next-page and removal decisions simply stay empty when nothing is found. No state is
 * kept between calls. decideContent takes a title selector but looks only at whether it is empty.
 */
#include "scrapers/layout/chapter.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "scrapers/layout/text.h"
#include "scrapers/page/patterns.h"
#include "utils/utf8.h"

namespace scrapers::layout {

namespace {

// Links and <br> count as inline here, so a caller that means running text has to exclude them
// itself, as ownText and holdsParagraphsOrInline do.
bool isInline(const Node* e) {
    for (std::string_view t : {"span", "font", "b", "i", "em", "strong", "u", "small", "big", "a", "br", "ruby", "rt", "rp"})
        if (isTag(e, t)) return true;
    return false;
}

bool isStoryBlock(const Node* e) { return isTag(e, "p") || isTag(e, "br"); }

bool skippedForBody(const Node* e) {
    for (std::string_view t : {"script", "style", "noscript", "template", "head", "title", "select", "option", "textarea"})
        if (isTag(e, t)) return true;
    return false;
}

// The text an element holds itself: its text nodes, and those of its inline and paragraph children,
// not of its blocks (a wrapper holds none of its own).
size_t ownText(const Node* e, const Hidden& hidden) {
    // For a div holding the text "abc", a <p> with "defg", a nested div and a link, the sum is 3 +
    // 4 = 7: the nested div is counted when its own turn comes. This is what makes the innermost
    // wrapper of the paragraphs win in bodyElement, rather than the outermost element of the page.
    size_t n = 0;
    for (const Node* c = firstChild(e); c != nullptr; c = nextSibling(c)) {
        if (kindOf(c) == NodeKind::Text) {
            n += characters(nodeText(c));
        } else if (isElement(c) && !hidden.hides(c) && !skippedForBody(c) && (isInline(c) || isStoryBlock(c))) {
            if (isTag(c, "a")) continue;  // links are the page's, not the story's
            n += visibleLength(c, hidden);
        }
    }
    return n;
}

// The element of a page that holds the story: the one with the most text of its own, never one a
// style hides or one inside such.
const Node* bodyElement(const PageView& page) {
    const Node* best = nullptr;
    size_t bestText = 0;
    for (const Node* e : elementsOf(*page.doc)) {
        if (skippedForBody(e) || isTag(e, "html") || isTag(e, "body") || page.hidden.within(e)) continue;
        const size_t n = ownText(e, page.hidden);
        // Strictly greater, so on a tie the element met first stays. The result is null when no
        // element has text of its own, which decideContent tests for.
        if (n > bestText) {
            best = e;
            bestText = n;
        }
    }
    return best;
}

// Siblings named as `e` is that hold text of their own too: a body split over several elements.
std::vector<const Node*> bodyParts(const PageView& page, const Node* e) {
    // The parts come in sibling order and include `e` itself, since bodyElement only picks an
    // element with text of its own. They need not be adjacent. An ordinary body gives a list of
    // one.
    std::vector<const Node*> parts;
    const Node* parent = parentOf(e);
    if (!parent) return {e};
    const std::string name = ownName(e);
    for (const Node* s = firstChild(parent); s != nullptr; s = nextSibling(s))
        if (isElement(s) && ownName(s) == name && !page.hidden.within(s) && ownText(s, page.hidden) > 0) parts.push_back(s);
    return parts;
}

// Only the wording of the decision's comment depends on this answer; the selector does not.
bool holdsParagraphsOrInline(const Node* e, const Hidden& hidden) {
    for (const Node* c = firstChild(e); c != nullptr; c = nextSibling(c)) {
        if (!isElement(c) || hidden.hides(c)) continue;
        if (isTag(c, "p") && visibleLength(c, hidden) > 0) return true;
        if (isInline(c) && !isTag(c, "br") && !isTag(c, "a") && visibleLength(c, hidden) > 0) return true;
    }
    return false;
}

// A script in the body that holds a long string: the text is written by it when the page loads.
bool bodyOnlyInScript(const PageView& page) {
    // The length is in bytes, and each script of the page is looked at. The answer only chooses
    // between the two refusal messages of decideContent.
    for (const Node* e : elementsOf(*page.doc))
        if (isTag(e, "script") && text(e).size() > 2000) return true;
    return false;
}

bool adLike(const Node* e) {
    std::vector<std::string> words = classesOf(e);
    words.push_back(idOf(e));
    // A name matches whole or as a part set off at its start by a dash or underscore, or at its
    // end by a dash: "ad", "ad_1" and "left-ad" match, while "shadow" and "loading" do not, though
    // both contain "ad".
    for (const std::string& w : words) {
        const std::string l = utils::lowerASCII(w);
        for (std::string_view ad : {"ad", "ads", "gg", "banner", "advert", "tuijian", "recommend", "promo", "bottom-ad", "top-ad"})
            if (l == ad || l.starts_with(std::string(ad) + "-") || l.ends_with("-" + std::string(ad)) ||
                l.starts_with(std::string(ad) + "_"))
                return true;
    }
    return false;
}

// A line of facts about the chapter the site sets above it: its date, its author, its length.
bool bylineLike(const Node* e, const Hidden& hidden) {
    const std::string t = trimmed(visibleText(e, hidden));
    // The limit of 80 characters keeps a long story paragraph that happens to mention a date or an
    // author from passing as a byline.
    if (t.empty() || characters(t) > 80) return false;
    for (std::string_view label : {"作者：", "作者:", "更新时间", "更新：", "字数："})
        if (t.find(label) != std::string::npos) return true;
    // A date as 2022-03-01.
    for (size_t i = 0; i + 10 <= t.size(); ++i) {
        bool date = true;
        // Ten bytes are compared from position i: dashes at offsets 4 and 7, digits elsewhere,
        // with no check that month or day is in range. The cast is needed because std::isdigit is
        // undefined for negative values, which the bytes of Chinese text are where char is signed.
        for (size_t k = 0; k < 10 && date; ++k)
            date = k == 4 || k == 7 ? t[i + k] == '-' : std::isdigit(static_cast<unsigned char>(t[i + k])) != 0;
        if (date) return true;
    }
    return false;
}

bool holdsLink(const Node* e) {
    if (isTag(e, "a")) return true;
    // Passing `e` as the root keeps the walk inside its subtree.
    for (const Node* n = nextInTree(e, e); n != nullptr; n = nextInTree(n, e))
        if (isTag(n, "a")) return true;
    return false;
}

}  // namespace

// A caller has to test `why` before using the result: the last check can refuse after `selector`
// and `remove` have been filled.
TitleDecision decideTitle(const std::vector<ChapterSample>& samples, const std::string& bookTitle) {
    TitleDecision out;
    if (samples.empty()) {
        out.why = "没有读到章节页";
        return out;
    }
    // On each page, the element whose text holds the link's text and little else, a heading first.
    std::vector<const Node*> chosen;
    for (const ChapterSample& s : samples) {
        const std::string want = comparable(s.linkText);
        const Node* best = nullptr;
        size_t bestExtra = 0;
        int bestRank = 99;
        for (const Node* e : elementsOf(*s.page.doc)) {
            if (isTag(e, "html") || isTag(e, "body") || isTag(e, "head") || isTag(e, "title") || isTag(e, "a") ||
                skippedForBody(e) || s.page.hidden.within(e))
                continue;
            const std::string have = comparable(visibleText(e, s.page.hidden));
            // Sizes are bytes of the comparable text. A wanted title of 18 bytes accepts an
            // element of up to 18 * 3 + 60 = 114, which leaves room for a book title or page
            // counter but not for a wrapper with the whole chapter. An empty link text matches no
            // element, so it ends in the refusal below. Since `have` contains `want`, the
            // subtraction for `extra` cannot wrap around.
            if (want.empty() || have.find(want) == std::string::npos || have.size() > want.size() * 3 + 60) continue;
            const int rank = isTag(e, "h1") ? 0 : isTag(e, "h2") ? 1 : isTag(e, "h3") ? 2 : 3;
            const size_t extra = have.size() - want.size();
            // Rank comes before closeness: an <h1> with extra text beats a <div> that matches
            // exactly. Within a rank the smaller excess wins, and on a tie the later element, so
            // of a wrapper and its only child the child is taken if it is met second.
            if (!best || rank < bestRank || (rank == bestRank && extra <= bestExtra)) {
                best = e;
                bestRank = rank;
                bestExtra = extra;
            }
        }
        if (!best) {
            out.why = "章节页中没有与目录链接文字一致的标题：" + utils::excerpt(s.linkText);
            return out;
        }
        chosen.push_back(best);
    }
    for (const std::string& name : namesFor(*samples[0].page.doc, chosen[0])) {
        bool everywhere = true;
        // Starts at the second sample, because the names were made from the first. With a single
        // sample the first name is therefore taken without a further test.
        for (size_t i = 1; i < samples.size() && everywhere; ++i) everywhere = selectsFirst(*samples[i].page.doc, name, chosen[i]);
        if (everywhere) {
            out.selector = name;
            break;
        }
    }
    if (out.selector.empty()) {
        out.why = "各章节页的标题元素无法用同一个选择器选中";
        return out;
    }
    // What the element holds beyond the title, the same on every page: the book's title, a page
    // counter, "最新章节".
    std::vector<std::string> candidates;
    // Escaped as a literal, so brackets or dots in a book's title are not read as pattern syntax.
    if (!bookTitle.empty()) candidates.push_back(literalPattern(bookTitle));
    candidates.push_back("[（(]\\d+/\\d+[)）]");
    candidates.push_back("最新章节");
    candidates.push_back("正文卷?");
    for (const std::string& p : candidates) {
        // Each candidate is tried alone on the unchanged text, and one that does not compile is
        // passed over.
        std::optional<Patterns> one = compilePatterns({p});
        if (!one) continue;
        bool used = false;
        for (size_t i = 0; i < samples.size(); ++i) {
            std::string t = visibleText(chosen[i], samples[i].page.hidden);
            const std::string before = t;
            removeMatches(*one, t);
            // One page where the pattern removes something and the link's text survives is enough
            // to keep it. A book title that is also part of the chapter's own title fails here,
            // since removing it would damage what has to match.
            if (t != before && comparable(t).find(comparable(samples[i].linkText)) != std::string::npos) used = true;
        }
        if (used) out.remove.push_back(p);
    }
    std::optional<Patterns> all = out.remove.empty() ? std::nullopt : compilePatterns(out.remove);
    // The kept patterns are now applied together to each sample. Patterns that each passed alone,
    // or passed on one page only, may still spoil a title, and this comparison turns that into a
    // refusal.
    for (size_t i = 0; i < samples.size(); ++i) {
        std::string t = visibleText(chosen[i], samples[i].page.hidden);
        if (all) removeMatches(*all, t);
        if (comparable(t) != comparable(samples[i].linkText)) {
            out.why = "章节页的标题（" + utils::excerpt(trimmed(visibleText(chosen[i], samples[i].page.hidden))) +
                      "）与目录的链接文字（" + utils::excerpt(samples[i].linkText) + "）不一致";
            return out;
        }
    }
    out.comment = "the chapter's title, which agrees with its link in the catalogue on every page read";
    if (!out.remove.empty()) out.comment += "; what the element holds beyond it is taken away";
    return out;
}

ContentDecision decideContent(const std::vector<ChapterSample>& samples, const std::string& titleSelector) {
    ContentDecision out;
    std::vector<const Node*> bodies;
    for (const ChapterSample& s : samples) {
        const Node* b = bodyElement(s.page);
        // Fewer than 20 characters of own text is treated as no body at all, since bodyElement
        // returns the best element even on a page with hardly any text.
        if (!b || ownText(b, s.page.hidden) < 20) {
            out.why = bodyOnlyInScript(s.page) ? "正文只在页面的脚本之中，不是已知的两种写法（base64、打乱的段落）"
                                               : "章节页中没有找到正文";
            return out;
        }
        bodies.push_back(b);
    }
    // A body spread over sibling elements of one name.
    std::vector<std::vector<const Node*>> parts;
    size_t spread = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        parts.push_back(bodyParts(samples[i].page, bodies[i]));
        if (parts.back().size() > 1) ++spread;
    }
    // More than half the samples must have a spread body: 2 of 3 gives 4 > 3 and sets it, 1 of 2
    // gives 2 > 2 and does not.
    out.all = spread * 2 > samples.size();
    for (const std::string& name : namesFor(*samples[0].page.doc, bodies[0], &samples[0].page.hidden)) {
        bool everywhere = true;
        // Unlike the title's loop this one includes the first sample: when `all` is set the name
        // must select exactly the whole set of parts, while it was made for one element only.
        for (size_t i = 0; i < samples.size() && everywhere; ++i)
            everywhere = out.all ? selectsExactly(*samples[i].page.doc, name, parts[i])
                                 : selectsFirst(*samples[i].page.doc, name, bodies[i]);
        if (everywhere) {
            out.selector = name;
            break;
        }
    }
    if (out.selector.empty()) {
        out.why = "各章节页的正文元素无法用同一个选择器选中";
        return out;
    }
    // Paragraphs, whatever the markup: <p>s, <br> lines, inline markup; the indentation and the empty
    // lines the page writes give way to the book's own.
    out.tidy = true;
    size_t paragraphs = 0;
    for (size_t i = 0; i < samples.size(); ++i) paragraphs += holdsParagraphsOrInline(bodies[i], samples[i].page.hidden) ? 1 : 0;
    out.comment = std::string("the chapter's body, the element with the most text of its own on every page read") +
                  (out.all ? ", in several elements one after another" : "") +
                  (paragraphs > 0 ? "; its text stands in <p> paragraphs or inline markup" : "; its text stands in <br> lines") +
                  ", read as paragraphs";
    // Inside the body: what is not the story. Only names that never pick a part of the story.
    std::set<std::string> names;
    std::map<std::string, size_t> pagesWith;
    for (size_t i = 0; i < samples.size(); ++i) {
        const Hidden& hidden = samples[i].page.hidden;
        for (const Node* b : out.all ? parts[i] : std::vector<const Node*>{bodies[i]}) {
            // Only direct children of the body are candidates for dropping. The names found here
            // are tested below against matches at any depth.
            for (const Node* c = firstChild(b); c != nullptr; c = nextSibling(c)) {
                if (!isElement(c) || isTag(c, "br")) continue;
                const bool scriptLike = isTag(c, "script") || isTag(c, "style") || isTag(c, "iframe") || isTag(c, "ins") ||
                                        isTag(c, "noscript");
                // Headings count as a repeated title only when a title selector was given. Without
                // one, a heading inside the body may be the only place the title stands, so it is
                // not proposed for that reason.
                const bool title = !titleSelector.empty() && (isTag(c, "h1") || isTag(c, "h2") || isTag(c, "h3"));
                // A short block with a link is navigation; at 60 characters or more it may be a
                // story paragraph that contains a link, so the link alone does not condemn it.
                // Bylines in a <p> are spared because story paragraphs use the same tag.
                const bool junk = scriptLike || adLike(c) || title || (holdsLink(c) && characters(visibleText(c, hidden)) < 60) ||
                                  hidden.hides(c) || (!isTag(c, "p") && bylineLike(c, hidden));
                if (!junk) continue;
                const std::string name = ownName(c);
                if (names.insert(name).second) pagesWith[name] = 0;
                ++pagesWith[name];
            }
        }
    }
    std::vector<std::string> dropped;
    for (const std::string& name : names) {
        // A bare tag name could take the story's own paragraphs along: only where it picks nothing else.
        bool safe = true;
        // A name is tested on all samples, and one match with plain text rules it out everywhere.
        // If the byline's name also picks an element of story text, the byline stays in the body
        // rather than the story being cut.
        for (size_t i = 0; i < samples.size() && safe; ++i) {
            const Selector s = compileSelector(name);
            if (!valid(s)) safe = false;
            for (const Node* e : valid(s) ? selectAll(*samples[i].page.doc, s) : std::vector<const Node*>{}) {
                // `bodies` holds the elements of all samples, but the ancestors of `e` belong to
                // its own page's tree, so only that page's body can match.
                const bool inBody = std::any_of(bodies.begin(), bodies.end(), [&](const Node* b) {
                    for (const Node* a = e; a; a = parentOf(a))
                        if (a == b) return true;
                    return false;
                });
                if (!inBody) continue;
                const std::string t = visibleText(e, samples[i].page.hidden);
                const bool scriptLike = isTag(e, "script") || isTag(e, "style") || isTag(e, "iframe") || isTag(e, "ins") ||
                                        isTag(e, "noscript");
                if (!scriptLike && !adLike(e) && !holdsLink(e) && !isTag(e, "h1") && !isTag(e, "h2") && !isTag(e, "h3") &&
                    !samples[i].page.hidden.hides(e) && !(!isTag(e, "p") && bylineLike(e, samples[i].page.hidden)) &&
                    characters(t) > 0)
                    safe = false;
            }
        }
        // In the tidy mode scripts and styles give no text; the plain one needs them taken out.
        const bool silentInTidy = name == "script" || name == "style" || name == "noscript";
        // `tidy` was set above, so the bare names of scripts and styles are left out here, while
        // an <iframe> or <ins> is still written.
        if (safe && !(out.tidy && silentInTidy)) dropped.push_back(name);
    }
    // `names` is a sorted set, so the same pages give the same selector list in the same order.
    for (const std::string& d : dropped) out.drop += (out.drop.empty() ? "" : ", ") + d;
    if (!out.drop.empty()) out.dropComment = "inside the body but not the story: navigation, ads, scripts, the title again, its date and author";
    return out;
}

// The first fitting link on any sample settles the answer, because many chapters have one page
// only and show no such link. An empty selector means that none was found.
NextDecision decideNext(const std::vector<ChapterSample>& samples, const std::unordered_set<std::string>& chapters,
                        const std::unordered_set<std::string>& cataloguePages) {
    NextDecision out;
    for (const ChapterSample& s : samples) {
        const std::string self = samePageKey(s.page.url);
        // For "/book/12.html" the stem is "/book/12", so "/book/12_2.html" counts as a further
        // page. A path without a dot is its own stem, since substr with npos takes the whole
        // string.
        const std::string stem = s.page.url.path.substr(0, s.page.url.path.rfind('.'));
        for (const Anchor& a : anchorsOf(s.page)) {
            // This has to come before the tests on text and path. A link worded "下一页" may lead to
            // the next chapter, and following it would join two chapters into one. The keys in
            // both sets must be made by samePageKey, as those of the anchors are.
            if (a.key == self || chapters.contains(a.key) || cataloguePages.contains(a.key)) continue;
            const bool word = utils::isOneOf(a.text, {"下一页", "下页", "下一頁", "下一页>>", "下一页→", "next page", "Next page"});
            const bool numbered = a.url.path.starts_with(stem + "_") || a.url.path.starts_with(stem + "-") ||
                                  a.url.path.starts_with(stem + "/");
            if (!word && !numbered) continue;
            for (const std::string& name : namesFor(*s.page.doc, a.node)) {
                out.selector = name;
                // Escaped and anchored at both ends, so "下一页" does not also accept "下一页>>".
                out.text = "^" + literalPattern(a.text) + "$";
                out.comment = "chapters go on over pages: the link \"" + utils::excerpt(a.text) +
                              "\" leads to the next page of the same chapter";
                return out;
            }
        }
    }
    return out;
}

bool looksLikeChapterPage(const PageView& page) {
    // The page goes in as a single sample with no link text and no title selector, as
    // decideContent reads neither the link text nor anything of the selector but its emptiness.
    const ContentDecision body = decideContent({{page, "", {}}}, "");
    if (!body.why.empty()) return false;
    // Measures the first match only, so a body spread over siblings is judged by its first part.
    const size_t length = visibleLength(selectFirst(*page.doc, compileSelector(body.selector)), page.hidden);
    bool neighbours = false;
    for (const Anchor& a : anchorsOf(page)) neighbours = neighbours || utils::isOneOf(trimmed(a.text), {"上一章", "下一章", "返回目录"});
    // More than 300 characters are enough alone. From 101 to 300 a link to a neighbouring chapter
    // or back to the catalogue is needed too, which tells a short chapter from a notice.
    return length > 300 || (length > 100 && neighbours);
}

RemoveDecision decideRemove(const std::vector<std::string>& bodies) {
    RemoveDecision out;
    // With one body a recurring line cannot be told from the story.
    if (bodies.size() < 2) return out;
    std::vector<std::vector<std::string>> lines;
    for (const std::string& b : bodies) lines.push_back(nonEmptyLines(b));
    // A line on most of the chapters read is the site's, not the story's.
    const size_t needed = std::max<size_t>(2, (bodies.size() * 2 + 2) / 3);
    std::map<std::string, size_t> seen;
    for (const std::vector<std::string>& ls : lines) {
        // Each chapter counts a line once, otherwise a refrain repeated within one chapter could
        // reach the threshold alone.
        std::set<std::string> once(ls.begin(), ls.end());
        for (const std::string& l : once) ++seen[l];
    }
    // Shared by the three passes below, so a pattern found twice is written once, and the output
    // is in sorted order.
    std::set<std::string> patterns;
    std::set<std::string> covered;
    for (const auto& [line, count] : seen) {
        // `needed` is two thirds rounded up, but at least 2: 2 of 2 bodies, 2 of 3, 3 of 4, 4 of
        // 5.
        if (count < needed) continue;
        // A text under 6 characters could also occur inside a story sentence, so it must match
        // whole. A longer one is left unanchored and is found with other text around it too.
        patterns.insert(characters(line) >= 6 ? literalPattern(line) : "^" + literalPattern(line) + "$");
        // Keeps the label pass from making a broader pattern out of a line that already has its
        // own.
        covered.insert(line);
    }
    // Lines of a shape no story has, on most chapters.
    std::map<std::string, size_t> shapes;
    for (const std::vector<std::string>& ls : lines) {
        std::set<std::string> once;
        for (const std::string& l : ls)
            if (std::string p = shapePattern(l); !p.empty()) once.insert(p);
        for (const std::string& p : once) ++shapes[p];
    }
    for (const auto& [p, count] : shapes)
        if (count >= needed) patterns.insert(p);
    // A line that starts with the same label on most chapters and goes on differently (a mirror's
    // address): the label, up to its colon.
    std::map<std::string, size_t> labels;
    for (const std::vector<std::string>& ls : lines) {
        std::set<std::string> once;
        for (const std::string& l : ls) {
            if (covered.contains(l) || characters(l) >= 80) continue;
            const size_t wide = l.find("："), narrow = l.find(':');
            // Cuts just after whichever colon comes first. npos is the largest size_t, so std::min
            // ignores a colon that is absent and gives npos only when both are. In "手机阅读：abc" the
            // wide colon starts at byte 12 and takes 3, so the cut is 15 and the label "手机阅读：".
            size_t cut = std::min(wide == std::string::npos ? std::string::npos : wide + std::string_view("：").size(),
                                  narrow == std::string::npos ? std::string::npos : narrow + 1);
            // A line that ends at its colon has nothing that varies, so the exact-line pass is the
            // one to catch it.
            if (cut == std::string::npos || cut >= l.size()) continue;
            const std::string label = l.substr(0, cut);
            // The minimum of 4 keeps out speech such as "他说：", which opens lines in many chapters.
            if (characters(label) >= 4) once.insert(label);
        }
        for (const std::string& label : once) ++labels[label];
    }
    // Takes the rest of the line along with the label, as that part differs between chapters.
    for (const auto& [label, count] : labels)
        if (count >= needed) patterns.insert("^" + literalPattern(label) + ".*$");
    out.patterns.assign(patterns.begin(), patterns.end());
    if (!out.patterns.empty())
        out.comment = "lines that recur on the chapters read, so the site's and not the story's: promotion, watermarks, ids";
    return out;
}

}  // namespace scrapers::layout

#include "scrapers/page/drop.h"

#include <unordered_set>
#include <vector>

namespace scrapers {

namespace {

// The node after n's subtree in document order among root's descendants.
const Node* afterSubtree(const Node* n, const Node* root) {
    while (n != root && nextSibling(n) == nullptr) n = parentOf(n);
    return n == root ? nullptr : nextSibling(n);
}

}  // namespace

size_t dropMatching(Document& d, const Node* content, const Selector& s) {
    if (content == nullptr || !valid(s)) return 0;
    const std::vector<const Node*> matches = selectAll(d, s);
    if (matches.empty()) return 0;
    std::unordered_set<const Node*> matching(matches.begin(), matches.end());
    matching.erase(content);
    // Found first and removed after, so the walk never steps into a detached
    // subtree; skipping a match's subtree leaves out the matches nested in it.
    std::vector<const Node*> outermost;
    for (const Node* n = firstChild(content); n != nullptr;) {
        if (matching.contains(n)) {
            outermost.push_back(n);
            n = afterSubtree(n, content);
        } else {
            n = nextInTree(n, content);
        }
    }
    for (const Node* n : outermost) removeNode(d, n);
    return outermost.size();
}

}  // namespace scrapers

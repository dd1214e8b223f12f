#include "engine/document/page_tree.h"

#include <set>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

namespace zantrel::pdf {

namespace {

constexpr int kDepthLimit = 64;

bool is_lost(QPDFObjectHandle object) { return object.isIndirect() && object.isNull(); }

// The leaves below `node`, or -1 when a node's /Count says otherwise (or the
// tree loops or runs too deep).
long long checked_leaves(QPDFObjectHandle node, std::set<QPDFObjGen>& seen, int depth) {
    if (depth > kDepthLimit || (node.isIndirect() && !seen.insert(node.getObjGen()).second)) return -1;
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray()) return 1;
    long long leaves = 0;
    for (QPDFObjectHandle kid : kids.aitems()) {
        if (!kid.isDictionary()) continue;
        const long long below = checked_leaves(kid, seen, depth + 1);
        if (below < 0) return -1;
        leaves += below;
    }
    QPDFObjectHandle count = node.getKey("/Count");
    if (!count.isInteger() || count.getIntValue() != leaves) return -1;
    return leaves;
}

bool any_lost(QPDFObjectHandle object, std::set<QPDFObjGen>& seen, int depth) {
    if (is_lost(object)) return true;
    if (depth > 4 || (object.isIndirect() && !seen.insert(object.getObjGen()).second)) return false;
    if (object.isArray()) {
        for (const QPDFObjectHandle& item : object.aitems()) {
            if (any_lost(item, seen, depth + 1)) return true;
        }
    } else if (object.isDictionary()) {
        // The map, unlike the keys, keeps entries whose value is null.
        for (const auto& [key, value] : object.getDictAsMap()) {
            if (any_lost(value, seen, depth + 1)) return true;
        }
    }
    return false;
}

}  // namespace

bool has_lost_page_objects(QPDF& document) {
    try {
        QPDFObjectHandle root = document.getRoot().getKey("/Pages");
        if (is_lost(root)) return true;
        std::set<QPDFObjGen> seen;
        std::vector<QPDFObjectHandle> nodes{root};
        // The tree itself, then each page's content and the pictures of its resources.
        for (std::size_t i = 0; i < nodes.size() && i < 100000; ++i) {
            QPDFObjectHandle kids = nodes[i].getKey("/Kids");
            if (!kids.isArray()) continue;
            for (QPDFObjectHandle kid : kids.aitems()) {
                if (is_lost(kid)) return true;
                if (kid.isDictionary() && (!kid.isIndirect() || seen.insert(kid.getObjGen()).second))
                    nodes.push_back(kid);
            }
        }
        for (QPDFObjectHandle page : document.getAllPages()) {
            std::set<QPDFObjGen> reached;
            if (any_lost(page.getKey("/Contents"), reached, 0)) return true;
            QPDFObjectHandle resources = page.getKey("/Resources");
            if (is_lost(resources)) return true;
            if (resources.isDictionary() && any_lost(resources.getKey("/XObject"), reached, 0)) return true;
        }
    } catch (const std::exception&) {}
    return false;
}

bool page_counts_agree(QPDF& document) {
    try {
        QPDFObjectHandle root = document.getRoot().getKey("/Pages");
        std::set<QPDFObjGen> seen;
        const long long leaves = checked_leaves(root, seen, 0);
        return leaves >= 0 && static_cast<std::size_t>(leaves) == document.getAllPages().size();
    } catch (const std::exception&) {
        return false;
    }
}

void mend_page_counts(QPDF& document) {
    if (page_counts_agree(document)) return;
    const std::vector<QPDFObjectHandle> pages = document.getAllPages();
    QPDFObjectHandle root = document.getRoot().getKey("/Pages");
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(pages.size())));
    if (pages.empty()) return;
    // Taking a page out and putting it back makes qpdf lay the tree out anew: one
    // node over every page, the inherited attributes moved into the pages.
    const QPDFObjectHandle& first = pages.front();
    document.removePage(first);
    document.addPage(first, true);
}

}  // namespace zantrel::pdf

#include "engine/document/page_tree.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>
#include <utility>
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

// What a page takes from the nodes above it when it lacks it.
constexpr std::array<const char*, 4> kInherited = {"/Resources", "/MediaBox", "/CropBox", "/Rotate"};
using Inherited = std::array<QPDFObjectHandle, kInherited.size()>;
// Nodes and pages a walk of the tree visits at most: a hostile tree may name
// every node many times over, and each page shown twice is laid out as a copy.
constexpr std::size_t kNodeBudget = 100000;
// How deep the walk goes: far past any tree a writer lays out, well within a
// thread's stack.
constexpr std::size_t kWalkDepthLimit = 1000;

struct ShownPage {
    QPDFObjectHandle page;
    std::shared_ptr<const Inherited> inherited;  // shared by the pages of a node
};

struct ShownPages {
    std::vector<ShownPage> pages;
    bool complete = true;  // false when the walk ran out of its budget or its depth
};

// The pages below `node` in the order readers show them. What each reader skips
// is skipped (a kid that is no dictionary, a kid that is one of its own
// ancestors); what some reader shows is kept: a dictionary of /Type /Page is a
// page, as is any other without /Kids, a page named twice shows twice, and the
// kids of a page that has some are pages too (qpdf reads it as a node). A node
// whose /Kids is no array holds no page.
void collect_shown(QPDFObjectHandle node, std::shared_ptr<const Inherited> above, std::vector<QPDFObjGen>& path,
                   ShownPages& shown, std::size_t& budget) {
    if (path.size() > kWalkDepthLimit || budget == 0) {
        shown.complete = false;
        return;
    }
    --budget;
    auto inherited = std::make_shared<Inherited>(*above);
    for (std::size_t i = 0; i < kInherited.size(); ++i) {
        if (node.hasKey(kInherited[i])) (*inherited)[i] = node.getKey(kInherited[i]);
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray()) return;
    path.push_back(node.getObjGen());
    for (QPDFObjectHandle kid : kids.aitems()) {
        if (!kid.isDictionary()) continue;
        if (kid.isIndirect() && std::find(path.begin(), path.end(), kid.getObjGen()) != path.end()) continue;
        const bool has_kids = kid.hasKey("/Kids");
        if (kid.getKey("/Type").isNameAndEquals("/Page") || !has_kids) {
            if (budget == 0) {
                shown.complete = false;
                break;
            }
            --budget;
            shown.pages.push_back({kid, inherited});
        }
        if (has_kids) collect_shown(kid, inherited, path, shown, budget);
    }
    path.pop_back();
}

ShownPages walk_shown(QPDF& document) {
    ShownPages shown;
    QPDFObjectHandle root = document.getRoot().getKey("/Pages");
    if (!root.isDictionary()) return shown;
    std::vector<QPDFObjGen> path;
    std::size_t budget = kNodeBudget;
    collect_shown(root, std::make_shared<const Inherited>(), path, shown, budget);
    return shown;
}

bool same_pages(const std::vector<ShownPage>& shown, const std::vector<QPDFObjectHandle>& pages) {
    if (shown.size() != pages.size()) return false;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (shown[i].page.getObjGen() != pages[i].getObjGen()) return false;
    }
    return true;
}

// The pictures that `resources` name, through the forms they draw.
void collect_pictures(QPDFObjectHandle resources, std::set<QPDFObjGen>& pictures, std::set<QPDFObjGen>& forms,
                      int depth) {
    if (depth > 8 || !resources.isDictionary()) return;
    QPDFObjectHandle objects = resources.getKey("/XObject");
    if (!objects.isDictionary()) return;
    for (auto [name, object] : objects.getDictAsMap()) {
        if (!object.isStream()) continue;
        QPDFObjectHandle dictionary = object.getDict();
        if (dictionary.getKey("/Subtype").isNameAndEquals("/Image")) {
            pictures.insert(object.getObjGen());
        } else if (dictionary.getKey("/Subtype").isNameAndEquals("/Form") && forms.insert(object.getObjGen()).second) {
            collect_pictures(dictionary.getKey("/Resources"), pictures, forms, depth + 1);
        }
    }
}

// The pages qpdf lists that some reader shows: qpdf lists a kid that is no
// dictionary as a page too, though none shows it.
std::size_t pages_listed(std::vector<QPDFObjectHandle> listed) {
    return static_cast<std::size_t>(
        std::count_if(listed.begin(), listed.end(), [](QPDFObjectHandle& page) { return page.isDictionary(); }));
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
        // qpdf's own list of the pages retypes the nodes it reads, which the tree's
        // lay-out must see as the file has them.
        for (const ShownPage& shown : walk_shown(document).pages) {
            QPDFObjectHandle page = shown.page;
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

std::size_t shown_pictures(QPDF& document) {
    std::size_t count = 0;
    try {
        for (const ShownPage& shown : walk_shown(document).pages) {
            std::set<QPDFObjGen> pictures, forms;
            QPDFObjectHandle page = shown.page;
            QPDFObjectHandle resources = page.getKey("/Resources");
            if (!resources.isDictionary() && shown.inherited) resources = (*shown.inherited)[0];
            collect_pictures(resources, pictures, forms, 0);
            count += pictures.size();
        }
    } catch (const std::exception&) {}
    return count;
}

std::size_t walked_page_count(QPDF& document) { return walk_shown(document).pages.size(); }

std::size_t mend_page_tree(QPDF& document) {
    ShownPages walked;
    std::vector<QPDFObjectHandle> listed;
    try {
        walked = walk_shown(document);
        listed = document.getAllPages();
        if (page_counts_agree(document) && same_pages(walked.pages, listed)) return listed.size();
    } catch (const std::exception&) {}
    std::vector<ShownPage>& shown = walked.pages;
    const std::size_t most = std::max(shown.size(), pages_listed(listed));
    QPDFObjectHandle root = document.getRoot().getKey("/Pages");
    // A tree where no page shows, or too large to walk whole, is left as it is,
    // for the read-back to refuse if it miscounts.
    if (!root.isDictionary() || shown.empty() || !walked.complete) return most;
    // One node over every page, each page holding what it inherited on the way
    // down; a page shown twice becomes two pages, as it shows (each copy taken
    // before any page is changed).
    std::vector<QPDFObjectHandle> pages;
    pages.reserve(shown.size());
    std::set<QPDFObjGen> placed;
    for (ShownPage& entry : shown) {
        const bool repeated = entry.page.isIndirect() && !placed.insert(entry.page.getObjGen()).second;
        pages.push_back(repeated || !entry.page.isIndirect() ? document.makeIndirectObject(entry.page.shallowCopy())
                                                             : entry.page);
    }
    QPDFObjectHandle kids = QPDFObjectHandle::newArray();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        QPDFObjectHandle& page = pages[i];
        for (std::size_t key = 0; key < kInherited.size(); ++key) {
            const QPDFObjectHandle& value = (*shown[i].inherited)[key];
            if (value.isInitialized() && !page.hasKey(kInherited[key])) page.replaceKey(kInherited[key], value);
        }
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.removeKey("/Kids");
        page.replaceKey("/Parent", root);
        kids.appendItem(page);
    }
    for (const char* key : kInherited) root.removeKey(key);
    root.replaceKey("/Type", QPDFObjectHandle::newName("/Pages"));
    root.replaceKey("/Kids", kids);
    root.replaceKey("/Count", QPDFObjectHandle::newInteger(static_cast<long long>(shown.size())));
    document.updateAllPagesCache();
    return most;
}

std::size_t shown_page_count(QPDF& document) {
    const ShownPages walked = walk_shown(document);
    if (walked.complete) return walked.pages.size();
    std::size_t listed = 0;
    try {
        listed = pages_listed(document.getAllPages());
    } catch (const std::exception&) {}
    return std::max(walked.pages.size(), listed);
}

}  // namespace zantrel::pdf

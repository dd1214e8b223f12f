// The page tree as other readers see it. A /Count that lies, or a page or
// picture that the cross-reference table lost (an entry marked free although
// the object is there), makes other readers show other pages than qpdf reads;
// so do nodes that readers take for different things (a page with /Kids, a node
// without /Type), kids that name an ancestor or no dictionary, and a page or
// node named twice. Such a tree is laid out anew before it is written, with
// every page that some reader shows, and a written file is checked.
#pragma once

#include <cstddef>

#include <qpdf/QPDF.hh>

#include "common/result.h"

namespace zantrel::pdf {

// Whether a page, its content or a picture it draws is a reference to an object
// the cross-reference table does not give. Readers that rebuild the table from
// the file's objects (as poppler does) then show what qpdf does not.
bool has_lost_page_objects(QPDF& document);

// Whether every node of the page tree counts the pages below it.
bool page_counts_agree(QPDF& document);

// The pages that a walk keeping whatever some reader shows finds. It reads the
// tree as it stands, so it comes before qpdf lists the pages (which retypes the
// nodes it passes).
std::size_t walked_page_count(QPDF& document);

// The pictures the pages show: on each page, the images its resources name,
// through the forms it draws.
std::size_t shown_pictures(QPDF& document);

// Lays the page tree out anew as one node over the pages that some reader
// shows, whose /Count is its page count, when some node's count is wrong or
// qpdf reads other pages than that; answers the most pages a reader shows (qpdf
// or that walk). qpdf's own reading of the pages retypes the nodes it passes,
// so this comes before anything else asks qpdf for the pages.
std::size_t mend_page_tree(QPDF& document);

// The count mend_page_tree answers, with the document left as it is: the walk's
// pages, and qpdf's listing as well only when the tree is too large to walk
// whole (qpdf lists no page that a whole walk misses).
std::size_t shown_page_count(QPDF& document);

}  // namespace zantrel::pdf

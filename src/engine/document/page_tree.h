// The page tree as other readers see it. A /Count that lies, or a page or
// picture that the cross-reference table lost (an entry marked free although
// the object is there), makes other readers show other pages than qpdf reads:
// such a tree is mended before it is written, and a written file is checked.
#pragma once

#include <qpdf/QPDF.hh>

#include "common/result.h"

namespace zantrel::pdf {

// Whether a page, its content or a picture it draws is a reference to an object
// the cross-reference table does not give. Readers that rebuild the table from
// the file's objects (as poppler does) then show what qpdf does not.
bool has_lost_page_objects(QPDF& document);

// Whether every node of the page tree counts the pages below it.
bool page_counts_agree(QPDF& document);

// Rewrites the page tree as one node whose /Count is its page count, when some
// node's count is wrong.
void mend_page_counts(QPDF& document);

}  // namespace zantrel::pdf

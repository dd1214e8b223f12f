// Whether a page already shows text, so recognition leaves it alone.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>

namespace zantrel::pdf::ocr {

// True when one of the page's own content streams has text operators; the
// analysis counts exactly these pages as text pages.
bool page_has_text(QPDF& document, QPDFObjGen page_id);

}  // namespace zantrel::pdf::ocr

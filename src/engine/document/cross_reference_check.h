// qpdf decodes every cross-reference stream of a file as it opens it, and
// allocates predictor rows as long as the stream's /DecodeParms ask, before
// anything else could look: a file of a few hundred bytes could make it take
// gigabytes. The sections qpdf will read are found first, the way qpdf finds
// them (from "startxref", then each /Prev and /XRefStm), and a file whose
// cross-reference streams ask for rows past the predictor row limit is refused.
#pragma once

#include <memory>
#include <string>

#include <qpdf/InputSource.hh>

#include "common/result.h"

namespace zantrel::pdf {

// Fails with a message naming the offending parameters; passes any file whose
// sections cannot be found this way (qpdf then judges it itself).
Result<void> check_cross_reference_streams(const std::shared_ptr<InputSource>& input);

// Throws, as qpdf does for a damaged file, when the check fails for the file at
// `path`; to be called right before qpdf opens it.
void refuse_hostile_cross_references(const std::string& path);

}  // namespace zantrel::pdf

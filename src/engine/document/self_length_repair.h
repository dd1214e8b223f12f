// A stream whose /Length refers to the stream itself cannot be resolved: qpdf
// breaks the loop by reading the whole object as null, so a rewrite would drop
// it. Without that /Length, qpdf finds the stream's end by its keyword instead.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <qpdf/QPDF.hh>

namespace zantrel::pdf {

// The file's bytes (`read_bytes` gives them, only when needed) with every /Length
// that names its own stream blanked out, same length so that every offset holds,
// when `document` lost such a stream; none when nothing was lost that way.
std::optional<std::string> without_self_lengths(QPDF& document, const std::function<std::string()>& read_bytes);

}  // namespace zantrel::pdf

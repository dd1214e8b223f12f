// The invisible text layer: recognized lines drawn in rendering mode 3 over the
// page, so the page can be searched and copied while it looks unchanged.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "engine/ocr/recognize_text.h"

namespace zantrel::pdf::ocr {

// The layer's content stream, plus the characters outside ASCII it shows: the
// i-th of them is written as the single byte 128 + i, and the layer's font maps
// those codes back to them. ASCII text is written as it is.
struct TextLayer {
    std::string content;
    std::vector<char32_t> extra_characters;
};

// Empty content only when `blocks` is empty.
TextLayer generate_text_layer(const std::vector<OcrBlock>& blocks, double page_width, double page_height);

// A new Helvetica font object for one page's layer. With extra characters it also
// carries the /Differences and /ToUnicode entries that make them extract correctly.
QPDFObjectHandle ensure_ocr_font(QPDF& pdf, const std::vector<char32_t>& extra_characters = {});

// Registers the font as /Hlv in the page's own resources, keeping every resource
// the page had (shared or inherited dictionaries are copied into the page first).
void add_font_to_page_resources(QPDFObjectHandle page, QPDFObjectHandle font);

// The page as it is displayed, which is what its picture shows: the visible box
// (the crop box within the media box, both inherited like every reader takes
// them) turned by the page's rotation. `to_user_space` maps points of that
// picture (origin at its bottom-left corner) to the page's own coordinates.
struct PageSpace {
    double width = 0.0;
    double height = 0.0;
    std::array<double, 6> to_user_space{1, 0, 0, 1, 0, 0};
};

// 612 x 792 without a media box, 0 x 0 for a non-dictionary.
PageSpace get_page_space(QPDFObjectHandle page);

// The layer drawn in the page's own coordinates: wrapped in a transformation
// from the displayed page unless the two coincide.
std::string place_in_page_space(const std::string& layer, const PageSpace& space);

// Adds `layer` as a new content stream drawn after all of the page's own content.
void append_page_content(QPDF& pdf, QPDFObjectHandle page, const std::string& layer);

}  // namespace zantrel::pdf::ocr

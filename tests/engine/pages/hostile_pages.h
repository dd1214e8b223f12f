// One-page documents that a page renderer cannot draw within bounded time or
// memory: images that claim sizes no allocator can hold, small JPEG data under a
// dictionary that claims a million pixels a side, and forms nested so deep that
// drawing them never ends. Each is a few KB, made here.
#pragma once

#include <string>
#include <vector>

#include "support/pdf_builder.h"

namespace zantrel::fixtures::hostile {

struct HostilePage {
    std::string name;
    std::string pdf;
    // The renderer runs out of its time on it; the others stop it for lack of memory.
    bool takes_too_long = false;
};

inline std::string one_image_page(const ImageSpec& spec) {
    PdfBuilder pdf;
    pdf.add_image_page(pdf.add_image(spec));
    return pdf.bytes();
}

// Images declared 2147483647 x 2147483647, through each way of reaching the decoder.
inline std::vector<HostilePage> images_beyond_any_allocation() {
    constexpr const char* kHuge = "2147483647";
    std::vector<HostilePage> pages;
    auto huge = [&](ImageSpec spec) {
        spec.entries["/Width"] = kHuge;
        spec.entries["/Height"] = kHuge;
        return one_image_page(spec);
    };

    pages.push_back({"flate", huge(ImageSpec{})});

    ImageSpec jpx;
    jpx.encoding = Encoding::Given;
    jpx.filters = {"/JPXDecode"};
    // A codestream: SOC, SIZ for 64 x 64 pixels in three 8-bit components, EOC.
    static constexpr char kCodestream[] =
        "\xFF\x4F\xFF\x51\x00\x2F\x00\x00"
        "\x00\x00\x00\x40\x00\x00\x00\x40\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x40\x00\x00\x00\x40\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x03\x07\x01\x01\x07\x01\x01\x07\x01\x01\xFF\xD9";
    jpx.data = std::string(kCodestream, sizeof kCodestream - 1);
    pages.push_back({"jpx", huge(jpx)});

    ImageSpec sixteen;
    sixteen.bits_per_component = 16;
    pages.push_back({"16-bit", huge(sixteen)});

    ImageSpec fax;
    fax.encoding = Encoding::Given;
    fax.color_space = ColorSpace::gray();
    fax.bits_per_component = 1;
    fax.filters = {"/CCITTFaxDecode"};
    fax.data = std::string(64, '\0');
    fax.entries["/DecodeParms"] = std::string("<< /K -1 /Columns ") + kHuge + " /Rows " + kHuge + " >>";
    pages.push_back({"ccitt", huge(fax)});

    PdfBuilder inline_image;
    PageSpec page;
    page.contents = {std::string("q 612 0 0 792 0 0 cm BI /W ") + kHuge + " /H " + kHuge + " /CS /G /BPC 8 ID " +
                     std::string(64, '\x80') + " EI Q"};
    inline_image.add_page(page);
    pages.push_back({"inline", inline_image.bytes()});
    return pages;
}

// 64 x 48 pixels of JPEG data in an image that claims 1,000,000 x 1,000,000.
inline HostilePage jpeg_claiming_a_million_pixels_a_side() {
    ImageSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.encoding = Encoding::Dct;
    spec.entries["/Width"] = "1000000";
    spec.entries["/Height"] = "1000000";
    return {"million-pixel jpeg", one_image_page(spec), true};
}

// `pages` pages of `depth` levels of forms, each drawing the next four times:
// 4^depth leaves a page.
inline std::string pages_of_nested_forms(int depth, int pages) {
    PdfBuilder pdf;
    QPDFObjectHandle inner =
        pdf.add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] >>", "0 0 1 rg 0 0 10 10 re f");
    for (int level = 0; level < depth; ++level) {
        QPDFObjectHandle form =
            pdf.add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] >>", "/X Do /X Do /X Do /X Do");
        QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/X", inner);
        resources.replaceKey("/XObject", xobjects);
        form.getDict().replaceKey("/Resources", resources);
        inner = form;
    }
    PageSpec page;
    page.contents = {"/Im0 Do"};
    page.images["/Im0"] = inner;
    for (int i = 0; i < pages; ++i) pdf.add_page(page);
    return pdf.bytes();
}

// 30 levels: 4^30 leaves.
inline HostilePage forms_nested_thirty_deep() { return {"nested forms", pages_of_nested_forms(30, 1), true}; }

// Every page above, for the cases where each must fail clearly, telling why.
inline std::vector<HostilePage> pages_that_cannot_be_drawn() {
    std::vector<HostilePage> pages = images_beyond_any_allocation();
    pages.push_back(jpeg_claiming_a_million_pixels_a_side());
    pages.push_back(forms_nested_thirty_deep());
    return pages;
}

}  // namespace zantrel::fixtures::hostile

// The behaviors of libpdfium.so that the binding relies on, called through the C
// interface exactly as a real PDFium build would be.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ocr/ocr_test_support.h"
#include "engine/pages/hostile_pages.h"
#include "pdfium_c_api.h"
#include "support/image_files.h"
#include "support/pdf_builder.h"
#include "support/temp_dir.h"

namespace {

using zantrel::fixtures::PageSpec;
using zantrel::fixtures::PdfBuilder;
using zantrel::fixtures::SaveOptions;
using zantrel::fixtures::TempDir;
using Revision = zantrel::fixtures::Encryption::Revision;
using zantrel::pdf::ocr::test_support::ScopedEnv;

// The library's entry points, resolved from the built file.
struct Api {
    void* handle = dlopen(ZANTREL_BINARY_DIR "/bin/libpdfium.so", RTLD_NOW | RTLD_LOCAL);
    template <class F>
    F* get(const char* name) const {
        return reinterpret_cast<F*>(dlsym(handle, name));
    }
#define ENTRY(name) decltype(&::name) name = get<decltype(::name)>(#name);
    ENTRY(FPDF_InitLibrary)
    ENTRY(FPDF_GetLastError)
    ENTRY(FPDF_LoadCustomDocument)
    ENTRY(FPDF_CloseDocument)
    ENTRY(FPDF_GetPageCount)
    ENTRY(FPDF_LoadPage)
    ENTRY(FPDF_ClosePage)
    ENTRY(FPDF_GetPageWidthF)
    ENTRY(FPDF_GetPageHeightF)
    ENTRY(FPDFBitmap_CreateEx)
    ENTRY(FPDFBitmap_FillRect)
    ENTRY(FPDFBitmap_GetBuffer)
    ENTRY(FPDFBitmap_GetWidth)
    ENTRY(FPDFBitmap_GetHeight)
    ENTRY(FPDFBitmap_GetStride)
    ENTRY(FPDFBitmap_GetFormat)
    ENTRY(FPDFBitmap_Destroy)
    ENTRY(FPDF_RenderPageBitmap)
#undef ENTRY
};

const Api& api() {
    static const Api instance = [] {
        Api loaded;
        if (loaded.FPDF_InitLibrary) loaded.FPDF_InitLibrary();
        return loaded;
    }();
    return instance;
}

// A reader over bytes in memory.
struct MemoryReader {
    std::string bytes;
    bool failing = false;
    FPDF_FILEACCESS access{};

    explicit MemoryReader(std::string data, bool fail_reads = false) : bytes(std::move(data)), failing(fail_reads) {
        access.m_FileLen = bytes.size();
        access.m_Param = this;
        access.m_GetBlock = [](void* param, unsigned long position, unsigned char* buffer, unsigned long size) {
            auto* self = static_cast<MemoryReader*>(param);
            if (self->failing || position + size > self->bytes.size()) return 0;
            std::memcpy(buffer, self->bytes.data() + position, size);
            return 1;
        };
    }
};

// A Letter page whose top-left quarter is black.
std::string quarter_page_pdf() {
    PdfBuilder pdf;
    PageSpec page;
    page.contents = {"0 0 0 rg 0 396 306 396 re f"};
    pdf.add_page(page);
    return pdf.bytes();
}

TEST(PdfiumStandin, ExportsTheEntryPoints) {
    ASSERT_NE(api().handle, nullptr) << dlerror();
    EXPECT_NE(api().FPDF_RenderPageBitmap, nullptr);
    EXPECT_NE(api().FPDFBitmap_GetStride, nullptr);
    EXPECT_NE(api().FPDF_GetLastError, nullptr);
}

TEST(PdfiumStandin, BitmapFormatsHaveFourByteAlignedRows) {
    struct Case {
        int format;
        int width;
        int stride_given;
        int stride;
    };
    const Case cases[] = {
        {FPDFBitmap_Gray, 5, 0, 8},  {FPDFBitmap_BGR, 3, 0, 12},   {FPDFBitmap_BGRx, 3, 0, 12},
        {FPDFBitmap_BGRA, 3, 0, 12}, {FPDFBitmap_BGRA, 3, 64, 64},
    };
    for (const Case& c : cases) {
        FPDF_BITMAP bitmap = api().FPDFBitmap_CreateEx(c.width, 2, c.format, nullptr, c.stride_given);
        ASSERT_NE(bitmap, nullptr) << c.format;
        EXPECT_EQ(api().FPDFBitmap_GetFormat(bitmap), c.format);
        EXPECT_EQ(api().FPDFBitmap_GetWidth(bitmap), c.width);
        EXPECT_EQ(api().FPDFBitmap_GetHeight(bitmap), 2);
        EXPECT_EQ(api().FPDFBitmap_GetStride(bitmap), c.stride) << "format " << c.format;
        EXPECT_NE(api().FPDFBitmap_GetBuffer(bitmap), nullptr);
        api().FPDFBitmap_Destroy(bitmap);
    }
    EXPECT_EQ(api().FPDFBitmap_CreateEx(0, 2, FPDFBitmap_BGRA, nullptr, 0), nullptr);
    EXPECT_EQ(api().FPDFBitmap_CreateEx(2, 2, 9, nullptr, 0), nullptr);
    EXPECT_EQ(api().FPDFBitmap_CreateEx(30000, 30000, FPDFBitmap_BGRA, nullptr, 0), nullptr);
    // A page of 1e9 points at 150 DPI: the byte count is refused without overflowing.
    EXPECT_EQ(api().FPDFBitmap_CreateEx(2083333333, 2083333333, FPDFBitmap_BGRA, nullptr, 0), nullptr);
    EXPECT_EQ(api().FPDFBitmap_CreateEx(INT32_MAX, INT32_MAX, FPDFBitmap_BGRA, nullptr, INT32_MAX), nullptr);
}

TEST(PdfiumStandin, FillColorLandsAsBlueGreenRedAlphaInsideTheRectangleOnly) {
    std::vector<unsigned char> pixels(4 * 4 * 4, 0);
    FPDF_BITMAP bitmap = api().FPDFBitmap_CreateEx(4, 4, FPDFBitmap_BGRA, pixels.data(), 16);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(api().FPDFBitmap_GetBuffer(bitmap), pixels.data());
    // Reaches past the right and bottom edges: clipped, not overrun.
    api().FPDFBitmap_FillRect(bitmap, 2, 2, 10, 10, 0x80112233);
    EXPECT_EQ(std::vector<unsigned char>(pixels.begin() + 40, pixels.begin() + 48),
              (std::vector<unsigned char>{0x33, 0x22, 0x11, 0x80, 0x33, 0x22, 0x11, 0x80}));
    EXPECT_EQ(pixels[36], 0);  // (1, 2) untouched
    EXPECT_EQ(pixels[8], 0);   // (2, 0) untouched
    api().FPDFBitmap_Destroy(bitmap);

    FPDF_BITMAP bgr = api().FPDFBitmap_CreateEx(1, 1, FPDFBitmap_BGR, nullptr, 0);
    api().FPDFBitmap_FillRect(bgr, 0, 0, 1, 1, 0xFF112233);
    const auto* bytes = static_cast<const unsigned char*>(api().FPDFBitmap_GetBuffer(bgr));
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 3), (std::vector<unsigned char>{0x33, 0x22, 0x11}));
    api().FPDFBitmap_Destroy(bgr);
}

TEST(PdfiumStandin, RendersThePageScaledToTheBitmapOverWhiteInEveryFormat) {
    MemoryReader reader(quarter_page_pdf());
    FPDF_DOCUMENT document = api().FPDF_LoadCustomDocument(&reader.access, nullptr);
    ASSERT_NE(document, nullptr) << api().FPDF_GetLastError();
    ASSERT_EQ(api().FPDF_GetPageCount(document), 1);
    FPDF_PAGE page = api().FPDF_LoadPage(document, 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(api().FPDF_GetPageWidthF(page), 612.0f);
    EXPECT_EQ(api().FPDF_GetPageHeightF(page), 792.0f);

    struct Case {
        int format;
        bool callers_buffer;
    };
    const Case cases[] = {{FPDFBitmap_BGRA, false}, {FPDFBitmap_BGRx, false}, {FPDFBitmap_BGR, false},
                          {FPDFBitmap_Gray, false}, {FPDFBitmap_BGRA, true},  {FPDFBitmap_Gray, true}};
    for (const Case& c : cases) {
        const int format = c.format;
        const int width = 102, height = 132;
        std::vector<unsigned char> own(static_cast<std::size_t>(width) * height * 4);
        FPDF_BITMAP bitmap = api().FPDFBitmap_CreateEx(width, height, format, c.callers_buffer ? own.data() : nullptr,
                                                       c.callers_buffer ? width * 4 : 0);
        api().FPDFBitmap_FillRect(bitmap, 0, 0, width, height, 0xFFFFFFFF);
        api().FPDF_RenderPageBitmap(bitmap, page, 0, 0, width, height, 0, FPDF_ANNOT);
        const auto* buffer = static_cast<const unsigned char*>(api().FPDFBitmap_GetBuffer(bitmap));
        if (c.callers_buffer) {
            EXPECT_EQ(buffer, own.data());
        }
        const int stride = api().FPDFBitmap_GetStride(bitmap);
        const int bpp = fpdf_bitmap_bytes_per_pixel(format);
        auto pixel = [&](int x, int y) { return buffer + y * stride + x * bpp; };
        // Top-left quarter black, the rest white; the quarter ends at half size.
        for (int channel = 0; channel < std::min(bpp, 3); ++channel) {
            EXPECT_EQ(pixel(10, 10)[channel], 0) << "format " << format;
            EXPECT_EQ(pixel(49, 64)[channel], 0) << "format " << format;
            EXPECT_EQ(pixel(53, 10)[channel], 255) << "format " << format;
            EXPECT_EQ(pixel(10, 68)[channel], 255) << "format " << format;
            EXPECT_EQ(pixel(100, 130)[channel], 255) << "format " << format;
        }
        if (format == FPDFBitmap_BGRA) {
            EXPECT_EQ(pixel(10, 10)[3], 255);
        }
        api().FPDFBitmap_Destroy(bitmap);
    }
    api().FPDF_ClosePage(page);
    EXPECT_EQ(api().FPDF_LoadPage(document, 1), nullptr);
    EXPECT_EQ(api().FPDF_GetLastError(), static_cast<unsigned long>(FPDF_ERR_PAGE));
    api().FPDF_CloseDocument(document);
}

// A bitmap filled white whole is white wherever nothing is drawn on it: read with
// no drawing, under a smaller fill, beside a drawing of part of it, and after a
// drawing of nothing. Each takes the memory of a black bitmap just destroyed, so
// white that was never written shows as black.
TEST(PdfiumStandin, WhiteFillsHoldWhereverNothingIsDrawn) {
    MemoryReader reader(quarter_page_pdf());
    FPDF_DOCUMENT document = api().FPDF_LoadCustomDocument(&reader.access, nullptr);
    ASSERT_NE(document, nullptr) << api().FPDF_GetLastError();
    FPDF_PAGE page = api().FPDF_LoadPage(document, 0);
    ASSERT_NE(page, nullptr);
    const int width = 102, height = 132;
    enum class Then { Read, FillCorner, DrawRightHalf, DrawNothing };
    struct Case {
        int format;
        Then then;
    };
    const Case cases[] = {{FPDFBitmap_BGRA, Then::Read},         {FPDFBitmap_Gray, Then::Read},
                          {FPDFBitmap_BGRx, Then::FillCorner},   {FPDFBitmap_BGRA, Then::DrawRightHalf},
                          {FPDFBitmap_BGR, Then::DrawRightHalf}, {FPDFBitmap_BGRA, Then::DrawNothing},
                          {FPDFBitmap_Gray, Then::DrawNothing}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.then));
        SCOPED_TRACE(c.format);
        FPDF_BITMAP black = api().FPDFBitmap_CreateEx(width, height, c.format, nullptr, 0);
        api().FPDFBitmap_FillRect(black, 0, 0, width, height, 0xFF000000);
        api().FPDFBitmap_Destroy(black);

        FPDF_BITMAP bitmap = api().FPDFBitmap_CreateEx(width, height, c.format, nullptr, 0);
        ASSERT_NE(bitmap, nullptr);
        api().FPDFBitmap_FillRect(bitmap, 0, 0, width, height, 0xFFFFFFFF);
        if (c.then == Then::FillCorner) api().FPDFBitmap_FillRect(bitmap, 0, 0, 2, 2, 0xFF000000);
        if (c.then == Then::DrawRightHalf) {
            api().FPDF_RenderPageBitmap(bitmap, page, width / 2, 0, width / 2, height, 0, FPDF_ANNOT);
        }
        if (c.then == Then::DrawNothing) api().FPDF_RenderPageBitmap(bitmap, page, 0, 0, 0, height, 0, FPDF_ANNOT);
        const auto* buffer = static_cast<const unsigned char*>(api().FPDFBitmap_GetBuffer(bitmap));
        ASSERT_NE(buffer, nullptr);
        const int stride = api().FPDFBitmap_GetStride(bitmap);
        const int bpp = fpdf_bitmap_bytes_per_pixel(c.format);
        auto at = [&](int x, int y) { return buffer + y * stride + x * bpp; };
        int not_white = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const bool corner = c.then == Then::FillCorner && x < 2 && y < 2;
                // The page's black quarter, drawn into the right half.
                const bool drawn = c.then == Then::DrawRightHalf && x >= width / 2 - 1 && x <= width * 3 / 4 + 1 &&
                                   y <= height / 2 + 1;
                if (corner || drawn) continue;
                for (int channel = 0; channel < bpp; ++channel) not_white += at(x, y)[channel] != 255;
            }
        }
        EXPECT_EQ(not_white, 0);
        if (c.then == Then::FillCorner) {
            EXPECT_EQ(at(1, 1)[0], 0);
        }
        if (c.then == Then::DrawRightHalf) {
            EXPECT_EQ(at(width / 2 + 10, 10)[0], 0);
        }
        api().FPDFBitmap_Destroy(bitmap);
    }
    api().FPDF_ClosePage(page);
    api().FPDF_CloseDocument(document);
}

TEST(PdfiumStandin, PageSizesAreInPointsWithTheRotationApplied) {
    PdfBuilder pdf;
    PageSpec a4;
    a4.width = 595.276;
    a4.height = 841.89;
    pdf.add_page(a4);
    PageSpec turned;
    pdf.add_page(turned);
    QPDFObjectHandle second_page = pdf.qpdf().getAllPages().at(1);
    second_page.replaceKey("/Rotate", QPDFObjectHandle::newInteger(90));
    MemoryReader reader(pdf.bytes());
    FPDF_DOCUMENT document = api().FPDF_LoadCustomDocument(&reader.access, nullptr);
    ASSERT_NE(document, nullptr);
    FPDF_PAGE first = api().FPDF_LoadPage(document, 0);
    EXPECT_EQ(api().FPDF_GetPageWidthF(first), 595.276f);
    EXPECT_EQ(api().FPDF_GetPageHeightF(first), 841.89f);
    FPDF_PAGE second = api().FPDF_LoadPage(document, 1);
    EXPECT_EQ(api().FPDF_GetPageWidthF(second), 792.0f);
    EXPECT_EQ(api().FPDF_GetPageHeightF(second), 612.0f);
    api().FPDF_ClosePage(first);
    api().FPDF_ClosePage(second);
    api().FPDF_CloseDocument(document);
}

TEST(PdfiumStandin, LoadFailuresSetTheErrorCode) {
    PdfBuilder locked;
    locked.add_text_page();
    struct Case {
        const char* name;
        std::string bytes;
        bool failing_reader;
        unsigned long code;
    };
    const std::string good = quarter_page_pdf();
    const Case cases[] = {
        {"garbage", std::string(2000, 'x'), false, FPDF_ERR_FORMAT},
        {"truncated", good.substr(0, 40), false, FPDF_ERR_FORMAT},
        {"empty", "", false, FPDF_ERR_FORMAT},
        {"password", locked.bytes(SaveOptions().encrypted(Revision::R6, "secret")), false, FPDF_ERR_PASSWORD},
        {"unreadable", good, true, FPDF_ERR_FILE},
    };
    for (const Case& c : cases) {
        MemoryReader reader(c.bytes, c.failing_reader);
        EXPECT_EQ(api().FPDF_LoadCustomDocument(&reader.access, nullptr), nullptr) << c.name;
        EXPECT_EQ(api().FPDF_GetLastError(), c.code) << c.name;
    }
    // The right password opens it.
    MemoryReader reader(locked.bytes(SaveOptions().encrypted(Revision::R6, "secret")));
    FPDF_DOCUMENT document = api().FPDF_LoadCustomDocument(&reader.access, "secret");
    EXPECT_NE(document, nullptr);
    EXPECT_EQ(api().FPDF_GetLastError(), static_cast<unsigned long>(FPDF_ERR_SUCCESS));
    api().FPDF_CloseDocument(document);
}

// PNG's row filters as an encoder applies them, row y with filter y % 5.
std::string png_filtered(const std::string& raw, int row_bytes, int pixel_bytes) {
    std::string out;
    const int rows = static_cast<int>(raw.size()) / row_bytes;
    auto at = [&](int y, int i) -> int {
        return (y < 0 || i < 0) ? 0 : static_cast<unsigned char>(raw[static_cast<std::size_t>(y) * row_bytes + i]);
    };
    for (int y = 0; y < rows; ++y) {
        const int filter = y % 5;
        out.push_back(static_cast<char>(filter));
        for (int i = 0; i < row_bytes; ++i) {
            const int left = at(y, i - pixel_bytes), up = at(y - 1, i), corner = at(y - 1, i - pixel_bytes);
            int guess = 0;
            if (filter == 1) guess = left;
            if (filter == 2) guess = up;
            if (filter == 3) guess = (left + up) / 2;
            if (filter == 4) {
                const int p = left + up - corner, pa = std::abs(p - left), pb = std::abs(p - up),
                          pc = std::abs(p - corner);
                guess = (pa <= pb && pa <= pc) ? left : (pb <= pc ? up : corner);
            }
            out.push_back(static_cast<char>(at(y, i) - guess));
        }
    }
    return out;
}

// Pages that are one picture, in each way its samples may be stored, drawn shrunk,
// at their own size and grown: every pixel shows the samples under it. A smooth
// picture keeps the scaling's own rounding small beside any fault in the decoding.
TEST(PdfiumStandin, PicturePagesShowTheirSamples) {
    const int width = 60, height = 40;
    std::string raw;
    auto sample = [](int x, int y) {
        const int grain = (x * 7 + y * 13) % 7;  // small, but no predictor guesses it
        return std::array<int, 3>{4 * x + grain, 6 * y + grain, 2 * x + 2 * y + grain};
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int value : sample(x, y)) raw.push_back(static_cast<char>(value));
    const std::string filtered = zantrel::fixtures::zlib_compress(png_filtered(raw, width * 3, 3));

    struct Stored {
        const char* name;
        zantrel::fixtures::ImageSpec spec;
        int rows_shown;  // from the top; the rest of a damaged picture is the renderer's
    };
    std::vector<Stored> stored;
    zantrel::fixtures::ImageSpec plain;
    plain.samples = raw;
    stored.push_back({"flate", plain, height});
    zantrel::fixtures::ImageSpec predicted;
    predicted.encoding = zantrel::fixtures::Encoding::Given;
    predicted.filters = {"/FlateDecode"};
    predicted.data = filtered;
    predicted.entries["/DecodeParms"] = "<< /Predictor 15 /Colors 3 /BitsPerComponent 8 /Columns 60 >>";
    stored.push_back({"png predictors", predicted, height});
    zantrel::fixtures::ImageSpec truncated = predicted;
    truncated.data = filtered.substr(0, filtered.size() / 2);
    stored.push_back({"truncated", truncated, 8});

    for (const Stored& picture : stored) {
        SCOPED_TRACE(picture.name);
        zantrel::fixtures::ImageSpec spec = picture.spec;
        spec.width = width;
        spec.height = height;
        PdfBuilder pdf;
        pdf.add_image_page(pdf.add_image(spec), width, height);
        MemoryReader reader(pdf.bytes());
        FPDF_DOCUMENT document = api().FPDF_LoadCustomDocument(&reader.access, nullptr);
        ASSERT_NE(document, nullptr);
        FPDF_PAGE page = api().FPDF_LoadPage(document, 0);
        ASSERT_NE(page, nullptr);
        for (const auto& [out_width, out_height] : {std::pair{30, 20}, std::pair{60, 40}, std::pair{90, 60}}) {
            SCOPED_TRACE(out_width);
            FPDF_BITMAP bitmap = api().FPDFBitmap_CreateEx(out_width, out_height, FPDFBitmap_BGRA, nullptr, 0);
            api().FPDFBitmap_FillRect(bitmap, 0, 0, out_width, out_height, 0xFFFFFFFF);
            api().FPDF_RenderPageBitmap(bitmap, page, 0, 0, out_width, out_height, 0, FPDF_ANNOT);
            const auto* buffer = static_cast<const unsigned char*>(api().FPDFBitmap_GetBuffer(bitmap));
            ASSERT_NE(buffer, nullptr);
            const int stride = api().FPDFBitmap_GetStride(bitmap);
            const int rows = out_height * picture.rows_shown / height;
            int worst = 0;
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < out_width; ++x) {
                    const auto expected = sample(x * width / out_width, y * height / out_height);
                    const unsigned char* p = buffer + y * stride + x * 4;
                    const int got[3] = {p[2], p[1], p[0]};
                    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(got[c] - expected[c]));
                    EXPECT_EQ(p[3], 255);
                }
            }
            // At its own size the picture is its samples; shrinking averages two
            // samples a side, about one step of the gradient.
            EXPECT_LE(worst, out_width == width ? 0 : 14);
            api().FPDFBitmap_Destroy(bitmap);
        }
        api().FPDF_ClosePage(page);
        api().FPDF_CloseDocument(document);
    }
}

// A document's first page, open through the library.
struct OpenPage {
    MemoryReader reader;
    FPDF_DOCUMENT document = nullptr;
    FPDF_PAGE page = nullptr;

    explicit OpenPage(std::string pdf) : reader(std::move(pdf)) {
        document = api().FPDF_LoadCustomDocument(&reader.access, nullptr);
        if (document) page = api().FPDF_LoadPage(document, 0);
    }
    ~OpenPage() {
        if (page) api().FPDF_ClosePage(page);
        if (document) api().FPDF_CloseDocument(document);
    }
    OpenPage(const OpenPage&) = delete;
    OpenPage& operator=(const OpenPage&) = delete;

    // The page drawn into a BGRA bitmap of `width` x `height`, rows packed; empty when
    // it was not drawn. `general` keeps it off the picture path: a bitmap not filled
    // white whole in one go never takes it.
    std::vector<unsigned char> draw(int width, int height, bool general = false) const {
        std::vector<unsigned char> pixels;
        if (!page) return pixels;
        FPDF_BITMAP bitmap = api().FPDFBitmap_CreateEx(width, height, FPDFBitmap_BGRA, nullptr, 0);
        api().FPDFBitmap_FillRect(bitmap, 0, 0, width, height, 0xFFFFFFFF);
        if (general) api().FPDFBitmap_FillRect(bitmap, 0, 0, 1, 1, 0xFFFFFFFF);
        api().FPDF_RenderPageBitmap(bitmap, page, 0, 0, width, height, 0, FPDF_ANNOT);
        const auto* buffer = static_cast<const unsigned char*>(api().FPDFBitmap_GetBuffer(bitmap));
        const int stride = api().FPDFBitmap_GetStride(bitmap);
        for (int y = 0; buffer && y < height; ++y)
            pixels.insert(pixels.end(), buffer + y * stride, buffer + y * stride + width * 4);
        api().FPDFBitmap_Destroy(bitmap);
        return pixels;
    }
};

// Every kind of picture the picture path decodes itself or through poppler, drawn
// shrunk (also by more than half, where a JPEG is scaled while decoded), at its own
// size and grown, shows what the general path shows: the same colours (ICC-based ones
// converted through real profiles too), with no more difference than two ways of
// scaling give.
TEST(PdfiumStandin, PicturePagesDrawAsTheGeneralPathDoes) {
    using zantrel::fixtures::ColorSpace;
    using zantrel::fixtures::Encoding;
    using zantrel::fixtures::ImageSpec;
    const int width = 96, height = 64;
    auto image = [&](ColorSpace space, Encoding encoding) {
        ImageSpec spec;
        spec.width = width;
        spec.height = height;
        spec.color_space = space;
        spec.encoding = encoding;
        return spec;
    };
    struct Kind {
        const char* name;
        ImageSpec spec;
        bool smooth = true;  // shrinking a busy picture shows how the two ways scale
    };
    std::vector<Kind> kinds = {
        {"jpeg rgb", image(ColorSpace::rgb(), Encoding::Dct)},
        {"jpeg gray", image(ColorSpace::gray(), Encoding::Dct)},
        {"jpeg cmyk", image(ColorSpace::cmyk(), Encoding::Dct)},
        {"jpeg icc", image(ColorSpace::icc(3), Encoding::Dct)},
        {"jpeg cmyk inverted", image(ColorSpace::cmyk(), Encoding::Dct)},
        {"flate icc", image(ColorSpace::icc(3), Encoding::Flate)},
        {"flate cmyk", image(ColorSpace::cmyk(), Encoding::Flate)},
        // Real profiles, which poppler converts through lcms
        {"jpeg icc profile", image(ColorSpace::icc_with(zantrel::fixtures::icc_profile(3), 3), Encoding::Dct)},
        {"flate icc profile", image(ColorSpace::icc_with(zantrel::fixtures::icc_profile(3), 3), Encoding::Flate)},
        {"flate icc gray profile", image(ColorSpace::icc_with(zantrel::fixtures::icc_profile(1), 1), Encoding::Flate)},
    };
    kinds[4].spec.entries["/Decode"] = "[1 0 1 0 1 0 1 0]";  // as Adobe's CMYK JPEGs are placed
    std::string palette;
    for (int i = 0; i < 256; ++i)
        palette += std::string{static_cast<char>(i), static_cast<char>(255 - i), static_cast<char>(i / 2)};
    kinds.push_back({"indexed", image(ColorSpace::indexed("/DeviceRGB", 255, palette), Encoding::Flate)});
    // 1 bit a pixel, in cells of 8 x 8 pixels: one byte a cell
    ImageSpec bits = image(ColorSpace::gray(), Encoding::Flate);
    bits.bits_per_component = 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 8; ++x) bits.samples.push_back(static_cast<char>((x + y / 8) % 2 ? 0xFF : 0));
    kinds.push_back({"1 bit", bits});
    ImageSpec jpx = image(ColorSpace::rgb(), Encoding::Given);
    jpx.data = zantrel::fixtures::jpx_encode(width, height, 3, 8, zantrel::fixtures::Jpeg2000Kind::Codestream);
    jpx.filters = {"/JPXDecode"};
    kinds.push_back({"jpeg 2000", jpx, false});
    // Smooth, in six resolution levels: shrunk to a quarter it is decoded at a reduced
    // resolution, and still averaged as the general path averages.
    ImageSpec levels = jpx;
    levels.data =
        zantrel::fixtures::jpx_encode_samples(zantrel::fixtures::gradient_samples(width, height, 3), width, height, 3);
    kinds.push_back({"jpeg 2000 in levels", levels});

    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        PdfBuilder pdf;
        pdf.add_image_page(pdf.add_image(kind.spec), width, height);
        const OpenPage page(pdf.bytes());
        for (const auto& [out_width, out_height] :
             {std::pair{24, 16}, std::pair{36, 24}, std::pair{48, 32}, std::pair{96, 64}, std::pair{228, 152}}) {
            SCOPED_TRACE(out_width);
            if (!kind.smooth && out_width < width) continue;
            const auto ours = page.draw(out_width, out_height);
            const auto general = page.draw(out_width, out_height, true);
            ASSERT_EQ(ours.size(), general.size());
            ASSERT_FALSE(ours.empty());
            double sum = 0;
            int worst = 0;
            for (std::size_t i = 0; i < ours.size(); ++i) {
                sum += std::abs(ours[i] - general[i]);
                worst = std::max(worst, std::abs(ours[i] - general[i]));
            }
            EXPECT_LE(sum / static_cast<double>(ours.size()), 2.0);  // mean difference a sample
            // Unscaled, only the colours can differ: by no more than a step of rounding.
            if (out_width == width) {
                EXPECT_LE(worst, 1);
            }
        }
    }
}

// A 1-bit picture shrunk by a whole number of samples a side shows in each pixel the
// share of its box's samples that are 1, in the grey that the /Decode gives them:
// rows stored whole or cut short (what is missing reads as 1 bits), and widths that
// end inside a byte; and a tall picture shrunk by more rows a pixel than it has
// samples across.
TEST(PdfiumStandin, OneBitPicturesShrinkToTheShareOfOnesInEachBox) {
    using zantrel::fixtures::ImageSpec;
    struct Case {
        const char* name;
        int width;
        int ratio;
        bool inverted;
        bool cut_short;
        int height = 60;
        int down = ratio;  // rows a pixel
    };
    const Case cases[] = {{"halved", 120, 2, false, false},
                          {"a third, inverted", 120, 3, true, false},
                          {"a quarter, cut short", 120, 4, false, true},
                          {"halved, ending inside a byte", 116, 2, false, false},
                          {"a fifth, ending inside a byte", 115, 5, true, false},
                          {"tall", 114, 57, false, false, 2 * 1500, 1500}};
    for (const Case& c : cases) {
        const int height = c.height;
        SCOPED_TRACE(c.name);
        const int row_bytes = (c.width + 7) / 8;
        std::mt19937 random(static_cast<unsigned>(c.width * 7 + c.ratio));
        std::string packed(static_cast<std::size_t>(row_bytes) * height, '\0');
        for (char& byte : packed) byte = static_cast<char>(random() & 0xFF);
        const int stored_rows = c.cut_short ? height / 2 + 1 : height;
        auto bit = [&](int x, int y) {
            if (y >= stored_rows) return 1;
            return (static_cast<unsigned char>(packed[static_cast<std::size_t>(y) * row_bytes + x / 8]) >>
                    (7 - x % 8)) &
                   1;
        };
        ImageSpec spec;
        spec.width = c.width;
        spec.height = height;
        spec.color_space = zantrel::fixtures::ColorSpace::gray();
        spec.bits_per_component = 1;
        spec.encoding = zantrel::fixtures::Encoding::Given;
        spec.data = packed.substr(0, static_cast<std::size_t>(row_bytes) * stored_rows);
        if (c.inverted) spec.entries["/Decode"] = "[1 0]";
        PdfBuilder pdf;
        pdf.add_image_page(pdf.add_image(spec), c.width, height);
        const OpenPage page(pdf.bytes());
        const int out_width = c.width / c.ratio, out_height = height / c.down;
        const auto pixels = page.draw(out_width, out_height);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(out_width) * out_height * 4);
        const std::uint64_t samples = static_cast<std::uint64_t>(c.ratio) * c.down;
        const std::uint64_t scale = ((std::uint64_t{1} << 32) + samples / 2) / samples;
        int wrong = 0;
        for (int y = 0; y < out_height; ++y) {
            for (int x = 0; x < out_width; ++x) {
                std::uint64_t ones = 0;
                for (int j = 0; j < c.down; ++j)
                    for (int i = 0; i < c.ratio; ++i) ones += bit(x * c.ratio + i, y * c.down + j);
                const std::uint64_t light = c.inverted ? samples - ones : ones;
                const auto expected = static_cast<int>((light * 255 * scale + (std::uint64_t{1} << 31)) >> 32);
                const unsigned char* p = &pixels[(static_cast<std::size_t>(y) * out_width + x) * 4];
                wrong += p[0] != expected || p[1] != expected || p[2] != expected || p[3] != 255;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// A JPEG 2000 picture on the page that another picture also takes as its soft mask is
// decoded for the mask as well: the page shows what the general path shows.
TEST(PdfiumStandin, PicturePagesDecodeAJpeg2000MaskOfThePage) {
    using zantrel::fixtures::ImageSpec;
    const int width = 96, height = 64;
    PdfBuilder pdf;
    ImageSpec mask;
    mask.width = width;
    mask.height = height;
    mask.color_space = zantrel::fixtures::ColorSpace::gray();
    mask.encoding = zantrel::fixtures::Encoding::Given;
    mask.filters = {"/JPXDecode"};
    mask.data =
        zantrel::fixtures::jpx_encode_samples(zantrel::fixtures::gradient_samples(width, height, 1), width, height, 1);
    QPDFObjectHandle alpha = pdf.add_image(mask);
    ImageSpec picture;
    picture.width = width;
    picture.height = height;
    picture.entries["/SMask"] = alpha.unparse();
    PageSpec page_spec;
    page_spec.width = width;
    page_spec.height = height;
    page_spec.contents = {"q 96 0 0 64 0 0 cm /Im0 Do Q"};
    page_spec.images = {{"/Im0", pdf.add_image(picture)}, {"/Im1", alpha}};
    pdf.add_page(page_spec);
    const OpenPage page(pdf.bytes());
    const auto ours = page.draw(width, height);
    const auto general = page.draw(width, height, true);
    ASSERT_EQ(ours.size(), general.size());
    ASSERT_FALSE(ours.empty());
    double sum = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) sum += std::abs(ours[i] - general[i]);
    EXPECT_LE(sum / static_cast<double>(ours.size()), 2.0);
}

// Damaged JPEG 2000 pictures on a picture page, at its size and shrunk, are drawn as the
// general path draws them; one whose codestream is of another size than its dictionary's
// is still drawn (each path then scales the rows it was given in its own way).
TEST(PdfiumStandin, PicturePagesDrawDamagedJpeg2000AsTheGeneralPathDoes) {
    using zantrel::fixtures::ImageSpec;
    const int width = 96, height = 64;
    const std::string whole =
        zantrel::fixtures::jpx_encode_samples(zantrel::fixtures::gradient_samples(width, height, 3), width, height, 3);
    struct Damage {
        const char* name;
        std::string data;
        int width = 96, height = 64;
        bool compared = true;
    };
    const std::vector<Damage> damages = {
        {"truncated", whole.substr(0, whole.size() / 2)},
        {"header only", whole.substr(0, 80)},
        {"garbage after the marker", whole.substr(0, 4) + std::string(200, '\x5A')},
        {"other size than the dictionary's", whole, 90, 60, false},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        ImageSpec spec;
        spec.width = damage.width;
        spec.height = damage.height;
        spec.encoding = zantrel::fixtures::Encoding::Given;
        spec.filters = {"/JPXDecode"};
        spec.data = damage.data;
        PdfBuilder pdf;
        pdf.add_image_page(pdf.add_image(spec), width, height);
        const OpenPage page(pdf.bytes());
        for (const auto& [out_width, out_height] : {std::pair{96, 64}, std::pair{24, 16}}) {
            SCOPED_TRACE(out_width);
            const auto ours = page.draw(out_width, out_height);
            const auto general = page.draw(out_width, out_height, true);
            ASSERT_EQ(ours.size(), general.size());
            ASSERT_FALSE(ours.empty());
            if (!damage.compared) continue;
            double sum = 0;
            for (std::size_t i = 0; i < ours.size(); ++i) sum += std::abs(ours[i] - general[i]);
            EXPECT_LE(sum / static_cast<double>(ours.size()), 2.0);
        }
    }
}

// A picture page whose /Rotate is no quarter turn is drawn upright, filling the
// page, as pages without pictures are.
TEST(PdfiumStandin, PicturePagesTurnOnlyByQuarterTurns) {
    const int width = 60, height = 90;
    zantrel::fixtures::ImageSpec spec;
    spec.width = width;
    spec.height = height;
    for (int i = 0; i < width * height; ++i) spec.samples += std::string{50, 100, static_cast<char>(150)};
    for (const char* rotate : {"45", "135", "-45", "1000000000000000000000000000000.0"}) {
        SCOPED_TRACE(rotate);
        PdfBuilder pdf;
        pdf.add_image_page(pdf.add_image(spec), width, height);
        QPDFObjectHandle first = pdf.qpdf().getAllPages().at(0);
        first.replaceKey("/Rotate", QPDFObjectHandle::parse(rotate));
        const auto pixels = OpenPage(pdf.bytes()).draw(width, height);
        ASSERT_EQ(pixels.size(), static_cast<std::size_t>(width * height * 4));
        int wrong = 0;
        for (std::size_t i = 0; i < pixels.size(); i += 4)
            wrong += pixels[i] != 150 || pixels[i + 1] != 100 || pixels[i + 2] != 50;
        EXPECT_EQ(wrong, 0);
    }
}

// The environment of this process's one rendering worker, NUL-separated; empty when
// there is none.
std::vector<std::string> worker_environment() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line) || line.find("(pdfium-render-w)") == std::string::npos) continue;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        char state = 0;
        long parent = 0;
        if (!(fields >> state >> parent) || parent != ::getpid()) continue;
        std::ifstream environ_file(entry.path() / "environ", std::ios::binary);
        std::vector<std::string> variables;
        for (std::string variable; std::getline(environ_file, variable, '\0');) variables.push_back(variable);
        return variables;
    }
    return {};
}

// The worker runs in this process's environment, its allocator asked for huge pages
// unless the user's own settings say otherwise. (The C library rewrites the variable
// in place as it reads it, so other settings beside it cannot be seen here.)
TEST(PdfiumStandin, TheWorkerKeepsTheEnvironmentAndAsksForHugePages) {
    struct Case {
        std::optional<std::string> given;
        std::string seen;
    };
    const Case cases[] = {
        {std::nullopt, "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"},
        {"", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", "GLIBC_TUNABLES=glibc.malloc.hugetlb=0"},
    };
    ScopedEnv marker("ZANTREL_TEST_MARKER", "kept");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.value_or("(none)"));
        ScopedEnv tunables("GLIBC_TUNABLES", c.given.value_or(""));
        if (!c.given) ::unsetenv("GLIBC_TUNABLES");
        MemoryReader reader(quarter_page_pdf());
        FPDF_DOCUMENT document = api().FPDF_LoadCustomDocument(&reader.access, nullptr);
        ASSERT_NE(document, nullptr);
        const std::vector<std::string> seen = worker_environment();
        api().FPDF_CloseDocument(document);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), c.seen), 1);
        EXPECT_EQ(std::count_if(seen.begin(), seen.end(),
                                [](const std::string& v) { return v.starts_with("GLIBC_TUNABLES="); }),
                  1);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "ZANTREL_TEST_MARKER=kept"), 1);
    }
}

// Pages that would abort, hang or exhaust the process that draws them: the caller
// gets a bitmap without pixels and FPDF_ERR_PAGE, within the time allowed, and the
// library goes on serving other documents.
TEST(PdfiumStandin, PagesThatCannotBeDrawnFailTheRenderAndNothingElse) {
    ScopedEnv budget("ZANTREL_PDFIUM_SECONDS", "2");
    for (const auto& hostile : zantrel::fixtures::hostile::pages_that_cannot_be_drawn()) {
        SCOPED_TRACE(hostile.name);
        MemoryReader reader(hostile.pdf);
        FPDF_DOCUMENT document = api().FPDF_LoadCustomDocument(&reader.access, nullptr);
        ASSERT_NE(document, nullptr);
        FPDF_PAGE page = api().FPDF_LoadPage(document, 0);
        ASSERT_NE(page, nullptr);
        FPDF_BITMAP bitmap = api().FPDFBitmap_CreateEx(1275, 1650, FPDFBitmap_BGRA, nullptr, 0);
        api().FPDFBitmap_FillRect(bitmap, 0, 0, 1275, 1650, 0xFFFFFFFF);
        api().FPDF_RenderPageBitmap(bitmap, page, 0, 0, 1275, 1650, 0, FPDF_ANNOT);
        EXPECT_EQ(api().FPDFBitmap_GetBuffer(bitmap), nullptr);
        // Why: the worker ran out of its time, or stopped for lack of memory.
        EXPECT_EQ(api().FPDF_GetLastError(),
                  static_cast<unsigned long>(hostile.takes_too_long ? ZANTREL_ERR_RENDERER_OUT_OF_TIME
                                                                    : ZANTREL_ERR_RENDERER_STOPPED));
        EXPECT_EQ(api().FPDFBitmap_GetWidth(bitmap), 1275);
        api().FPDFBitmap_Destroy(bitmap);
        // The document's renderer is gone: its pages fail, they do not wait.
        EXPECT_EQ(api().FPDF_LoadPage(document, 0), nullptr);
        api().FPDF_ClosePage(page);
        api().FPDF_CloseDocument(document);
    }

    MemoryReader reader(quarter_page_pdf());
    FPDF_DOCUMENT document = api().FPDF_LoadCustomDocument(&reader.access, nullptr);
    ASSERT_NE(document, nullptr);
    FPDF_PAGE page = api().FPDF_LoadPage(document, 0);
    FPDF_BITMAP bitmap = api().FPDFBitmap_CreateEx(102, 132, FPDFBitmap_BGRA, nullptr, 0);
    api().FPDFBitmap_FillRect(bitmap, 0, 0, 102, 132, 0xFFFFFFFF);
    api().FPDF_RenderPageBitmap(bitmap, page, 0, 0, 102, 132, 0, FPDF_ANNOT);
    const auto* pixels = static_cast<const unsigned char*>(api().FPDFBitmap_GetBuffer(bitmap));
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels[10 * 408 + 10 * 4], 0);
    api().FPDFBitmap_Destroy(bitmap);
    api().FPDF_ClosePage(page);
    api().FPDF_CloseDocument(document);
}

}  // namespace

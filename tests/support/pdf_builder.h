// Small PDF files built in code, so each test makes exactly the fixture its
// case needs. Everything goes through qpdf's own object model and writer.
//
//   PdfBuilder pdf;
//   ImageSpec photo;                       // 16 x 16 RGB, 8 bits, Flate by default
//   photo.encoding = Encoding::Dct;        // real JPEG bytes from TurboJPEG
//   auto image = pdf.add_image(photo);
//   pdf.add_image_page(image);             // a Letter page that draws it
//   pdf.add_text_page("Hello");            // a page with BT ... Tj ... ET
//   pdf.save(dir.file("in.pdf"), SaveOptions().with_object_streams());
//
// Dictionary entries can be overridden with PDF syntax (`ImageSpec::entries`),
// and `qpdf()` gives the document for anything the records do not cover.
// For files qpdf would refuse to write (damaged tables, hand-laid cross-reference
// streams) `RawPdf` lays out objects byte by byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace zantrel::fixtures {

// An image's /ColorSpace. Build with the named constructors.
struct ColorSpace {
    enum class Kind { Absent, Gray, Rgb, Cmyk, Icc, Indexed, Syntax };
    Kind kind = Kind::Rgb;
    int icc_components = 3;                   // Icc: the profile stream's /N
    bool indirect = false;                    // Icc: whole [/ICCBased ...] array as an indirect object
    std::string icc_profile;                  // Icc: the profile's bytes; empty: a stream no reader takes
    std::string indexed_base = "/DeviceRGB";  // Indexed: base, in PDF syntax
    int hival = 0;                            // Indexed: highest index
    std::string palette;                      // Indexed: lookup bytes
    bool palette_in_stream = false;           // Indexed: lookup as a Flate-coded stream instead of a string
    std::string syntax;                       // Syntax: any PDF object text, e.g. "/CalRGB" or "5 0 R"

    static ColorSpace absent() { return of(Kind::Absent); }
    static ColorSpace gray() { return of(Kind::Gray); }
    static ColorSpace rgb() { return of(Kind::Rgb); }
    static ColorSpace cmyk() { return of(Kind::Cmyk); }
    static ColorSpace icc(int components, bool indirect = false) {
        ColorSpace space = of(Kind::Icc);
        space.icc_components = components;
        space.indirect = indirect;
        return space;
    }
    // An ICC-based space with a real profile (`icc_profile` in image_files.h).
    static ColorSpace icc_with(std::string profile, int components) {
        ColorSpace space = icc(components);
        space.icc_profile = std::move(profile);
        return space;
    }
    static ColorSpace indexed(std::string base, int hival, std::string palette, bool palette_in_stream = false) {
        ColorSpace space = of(Kind::Indexed);
        space.indexed_base = std::move(base);
        space.hival = hival;
        space.palette = std::move(palette);
        space.palette_in_stream = palette_in_stream;
        return space;
    }
    static ColorSpace pdf_syntax(std::string text) {
        ColorSpace space = of(Kind::Syntax);
        space.syntax = std::move(text);
        return space;
    }
    static ColorSpace of(Kind kind) {
        ColorSpace space;
        space.kind = kind;
        return space;
    }

    // Channels per pixel of the samples this space describes (1 for indexed).
    int channels() const;
};

enum class Encoding {
    Flate,  // samples deflated with zlib, /Filter /FlateDecode
    Dct,    // samples encoded as a baseline JPEG with TurboJPEG, /Filter /DCTDecode
    Raw,    // samples stored as they are, no /Filter
    Given,  // `data` stored as it is under `filters` (JPX bytes, unknown filters, broken data)
};

struct ImageSpec {
    int width = 16;
    int height = 16;
    ColorSpace color_space = ColorSpace::rgb();
    int bits_per_component = 8;  // 0 leaves /BitsPerComponent out
    Encoding encoding = Encoding::Flate;
    // Sample bytes, rows top to bottom, channels interleaved. Empty: a smooth
    // color gradient of width x height x channels bytes (8-bit samples).
    std::string samples;
    int jpeg_quality = 90;
    // Given: the stream's stored bytes and its filter names (one name is written
    // as a name, several as an array, none leaves /Filter out).
    std::string data;
    std::vector<std::string> filters;
    // Extra or replacing dictionary entries in PDF syntax, e.g. {"/DecodeParms",
    // "<< /Predictor 15 /Columns 16 >>"}, {"/Type", "/Pattern"}, {"/Width", "12 0 R"}.
    // An empty value removes the key (e.g. {"/Type", ""} for an image without /Type).
    std::map<std::string, std::string> entries;
};

// One page. Each content string becomes its own stream.
struct PageSpec {
    double width = 612;
    double height = 792;
    std::vector<std::string> contents;
    bool contents_as_array = false;  // one stream still written as [ref]
    bool deflate_contents = false;   // /Filter /FlateDecode on the content streams
    // Resources: images under these names in /XObject; /F1 is always Helvetica.
    std::map<std::string, QPDFObjectHandle> images = {};
};

struct Encryption {
    enum class Revision { R4, R6 };
    Revision revision = Revision::R6;
    std::string user_password;  // empty: opens without a password
    std::string owner_password = "owner";
};

// Chain the setters: SaveOptions().with_object_streams().linearized().
struct SaveOptions {
    bool object_streams = false;  // object streams plus a cross-reference stream
    bool linearize = false;
    std::optional<Encryption> encryption;
    bool compress_streams = false;  // let qpdf deflate streams that have no filter
    std::string force_version;      // e.g. "1.4"

    SaveOptions& with_object_streams() {
        object_streams = true;
        return *this;
    }
    SaveOptions& linearized() {
        linearize = true;
        return *this;
    }
    SaveOptions& encrypted(Encryption::Revision revision, std::string user_password = "") {
        encryption = Encryption{};
        encryption->revision = revision;
        encryption->user_password = std::move(user_password);
        return *this;
    }
    SaveOptions& compressed() {
        compress_streams = true;
        return *this;
    }
    SaveOptions& version(std::string v) {
        force_version = std::move(v);
        return *this;
    }
};

class PdfBuilder {
public:
    PdfBuilder();

    // An indirect image XObject stream described by `spec`.
    QPDFObjectHandle add_image(const ImageSpec& spec);
    // An indirect stream with the given dictionary (PDF syntax) and stored bytes.
    QPDFObjectHandle add_stream(const std::string& dictionary, const std::string& data);
    // An indirect object from PDF syntax.
    QPDFObjectHandle add_object(const std::string& syntax);

    PdfBuilder& add_page(const PageSpec& page);
    // A Letter page whose content draws `image` over the whole page as /Im0.
    PdfBuilder& add_image_page(QPDFObjectHandle image, double width = 612, double height = 792);
    // A Letter page that shows `text` in Helvetica.
    PdfBuilder& add_text_page(const std::string& text = "Hello");

    QPDF& qpdf() { return *pdf_; }

    void save(const std::filesystem::path& path, const SaveOptions& options = {});
    std::string bytes(const SaveOptions& options = {});

private:
    QPDFObjectHandle color_space_object(const ColorSpace& space);
    QPDFObjectHandle font();

    std::shared_ptr<QPDF> pdf_;
    QPDFObjectHandle font_;
};

// PDF text with an exact byte layout: header, numbered objects, then either a
// classic cross-reference table or a cross-reference stream, and the trailer.
struct RawPdf {
    enum class Xref { Table, Stream, None };
    std::string version = "1.7";
    // Object bodies (what goes between "N 0 obj" and "endobj"), numbered from 1.
    std::vector<std::string> objects;
    std::string root = "1 0 R";
    Xref xref = Xref::Table;
    std::string trailer_extra;  // more trailer entries in PDF syntax

    std::string bytes() const;
    // A stream object body: "<< entries /Length n >>" and the data.
    static std::string stream_object(const std::string& entries, const std::string& data);
};

// Building blocks that tests also use to state expectations.
std::string gradient_samples(int width, int height, int channels);
std::string zlib_compress(const std::string& data);
std::string jpeg_encode(const std::string& samples, int width, int height, int channels, int quality = 90);

// Reads a whole file; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

}  // namespace zantrel::fixtures

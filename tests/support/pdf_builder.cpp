/*
 * Builds test PDFs through qpdf. PdfBuilder owns one QPDF document, started empty. add_image,
 * add_stream and add_object create indirect objects in it, and add_page appends pages whose
 * resources point at them. save and bytes both run QPDFWriter through the same configure step.
 * ColorSpace::channels tells add_image how many bytes per pixel the default samples need, and
 * color_space_object turns the record into the /ColorSpace value. RawPdf skips qpdf entirely: it
 * concatenates object text and records each object's byte offset for the cross-reference table or
 * stream it writes.
 */
#include "support/pdf_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <turbojpeg.h>
#include <zlib.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace zantrel::fixtures {

namespace {

// Parsed inside an array so that a bare reference ("12 0 R") reads as one.
QPDFObjectHandle parse_in(QPDF& pdf, const std::string& syntax) {
    // Only the first array item is returned, so text that holds several objects keeps just the
    // first; "1 2" yields 1.
    return QPDFObjectHandle::parse(&pdf, "[" + syntax + "]", "fixture").getArrayItem(0);
}

// Whole numbers stay integers so MediaBox reads back exactly as written.
QPDFObjectHandle number(double value) {
    // 612 becomes the integer 612, while 595.5 becomes a real written with 4 decimal places.
    if (value == std::floor(value) && std::fabs(value) < 1e9) {
        return QPDFObjectHandle::newInteger(static_cast<long long>(value));
    }
    return QPDFObjectHandle::newReal(value, 4);
}

std::string format_number(double value) {
    std::ostringstream out;
    // Default stream formatting gives six significant digits: 612 prints as "612" and 0.5 as
    // "0.5".
    out << value;
    return out.str();
}

// Sample bytes for a stream of any bit depth when the caller gave none.
std::string default_samples(const ImageSpec& spec, int channels) {
    // A bit depth of 0 means /BitsPerComponent is omitted, and the samples are then made as 8-bit.
    const int bits = spec.bits_per_component == 0 ? 8 : spec.bits_per_component;
    if (bits == 8) {
        return gradient_samples(spec.width, spec.height, channels);
    }
    // For other depths the row holds width x channels x bits bits, rounded up to whole bytes. At
    // width 16 with 3 channels, 1 bit gives 6 bytes and 16 bits gives 96. The bytes are a
    // one-channel gradient that many bytes wide, not per-pixel values.
    const std::size_t row = (static_cast<std::size_t>(std::max(spec.width, 0)) * channels * bits + 7) / 8;
    return gradient_samples(static_cast<int>(row), spec.height, 1);
}

}  // namespace

int ColorSpace::channels() const {
    switch (kind) {
        case Kind::Gray:
        // Indexed samples are palette indices, so one per pixel.
        case Kind::Indexed: return 1;
        case Kind::Cmyk: return 4;
        case Kind::Icc: return icc_components;
        case Kind::Absent:
        case Kind::Rgb:
        // Absent counts as 3, so images with no /ColorSpace still get RGB default samples.
        case Kind::Syntax: return 3;
    }
    return 3;
}

std::string gradient_samples(int width, int height, int channels) {
    std::string samples;
    samples.reserve(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0) * std::max(channels, 0));
    // Both divisors are at least 1, so a 1-pixel width or height cannot divide by zero. At width
    // 16, w is 15, so x=15 gives 255 and x=1 gives 17.
    const int w = std::max(width - 1, 1);
    const int h = std::max(height - 1, 1);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                int value = 0;
                // Channel c follows pattern c mod 4: x ramp, y ramp, their average, then inverted
                // x ramp. A fifth channel repeats the x ramp.
                switch (c % 4) {
                    case 0: value = x * 255 / w; break;
                    case 1: value = y * 255 / h; break;
                    case 2: value = (x * 255 / w + y * 255 / h) / 2; break;
                    default: value = 255 - x * 255 / w; break;
                }
                samples.push_back(static_cast<char>(value));
            }
        }
    }
    return samples;
}

std::string zlib_compress(const std::string& data) {
    // compressBound gives the worst-case size; compress2 replaces size with the actual length, and
    // resize trims to it.
    uLongf size = compressBound(data.size());
    std::string out(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(),
                  Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib compress2 failed");
    }
    out.resize(size);
    return out;
}

std::string jpeg_encode(const std::string& samples, int width, int height, int channels, int quality) {
    // Three channels give RGB with 4:2:0 subsampling, one gives grayscale, and four give CMYK at
    // 4:4:4. A pitch of 0 means rows are packed at width times pixel size.
    int format = TJPF_RGB;
    int subsampling = TJSAMP_420;
    if (channels == 1) {
        format = TJPF_GRAY;
        subsampling = TJSAMP_GRAY;
    } else if (channels == 4) {
        format = TJPF_CMYK;
        subsampling = TJSAMP_444;
    } else if (channels != 3) {
        throw std::invalid_argument("JPEG fixtures have 1, 3 or 4 channels");
    }
    // Stops tjCompress2 from reading past the end of the sample buffer.
    if (samples.size() < static_cast<std::size_t>(width) * height * channels) {
        throw std::invalid_argument("too few samples for the JPEG fixture");
    }
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(handle, reinterpret_cast<const unsigned char*>(samples.data()), width, 0, height,
                                   format, &jpeg, &size, subsampling, quality, TJFLAG_ACCURATEDCT);
    std::string out;
    if (status == 0) {
        out.assign(reinterpret_cast<const char*>(jpeg), size);
    }
    // The error text comes from the handle, so it is copied before tjDestroy releases the handle.
    const std::string error = status == 0 ? "" : tjGetErrorStr2(handle);
    tjFree(jpeg);
    tjDestroy(handle);
    if (status != 0) {
        throw std::runtime_error("TurboJPEG: " + error);
    }
    return out;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Both a failed open and a failed write leave the stream in a failed state, and either one
    // throws.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

PdfBuilder::PdfBuilder() : pdf_(std::make_shared<QPDF>()) {
    // emptyPDF creates a document with no pages, which add_page then extends; qpdf warnings are
    // not printed.
    pdf_->emptyPDF();
    pdf_->setSuppressWarnings(true);
}

QPDFObjectHandle PdfBuilder::color_space_object(const ColorSpace& space) {
    switch (space.kind) {
        case ColorSpace::Kind::Absent: return QPDFObjectHandle::newNull();
        case ColorSpace::Kind::Gray: return QPDFObjectHandle::newName("/DeviceGray");
        case ColorSpace::Kind::Rgb: return QPDFObjectHandle::newName("/DeviceRGB");
        case ColorSpace::Kind::Cmyk: return QPDFObjectHandle::newName("/DeviceCMYK");
        case ColorSpace::Kind::Icc: {
            auto profile = QPDFObjectHandle::newStream(
                pdf_.get(), space.icc_profile.empty() ? std::string("not a real profile") : space.icc_profile);
            profile.getDict().replaceKey("/N", QPDFObjectHandle::newInteger(space.icc_components));
            auto array = QPDFObjectHandle::newArray({QPDFObjectHandle::newName("/ICCBased"), profile});
            return space.indirect ? pdf_->makeIndirectObject(array) : array;
        }
        case ColorSpace::Kind::Indexed: {
            QPDFObjectHandle lookup;
            if (space.palette_in_stream) {
                lookup = QPDFObjectHandle::newStream(pdf_.get());
                // Passing /FlateDecode tells qpdf the data is already compressed, so it is stored
                // as given with no decode parameters.
                lookup.replaceStreamData(zlib_compress(space.palette), QPDFObjectHandle::newName("/FlateDecode"),
                                         QPDFObjectHandle::newNull());
            } else {
                lookup = QPDFObjectHandle::newString(space.palette);
            }
            // hival is written as given, with no check against the palette's length.
            return QPDFObjectHandle::newArray({QPDFObjectHandle::newName("/Indexed"),
                                               parse_in(*pdf_, space.indexed_base),
                                               QPDFObjectHandle::newInteger(space.hival), lookup});
        }
        case ColorSpace::Kind::Syntax: return parse_in(*pdf_, space.syntax);
    }
    return QPDFObjectHandle::newNull();
}

QPDFObjectHandle PdfBuilder::add_image(const ImageSpec& spec) {
    const int channels = spec.color_space.channels();
    std::string stored;
    std::vector<std::string> filters;
    switch (spec.encoding) {
        case Encoding::Flate:
            // Flate and Raw defaults follow bits_per_component, but Dct always encodes 8-bit
            // gradient samples.
            stored = zlib_compress(spec.samples.empty() ? default_samples(spec, channels) : spec.samples);
            filters = {"/FlateDecode"};
            break;
        case Encoding::Dct:
            stored =
                jpeg_encode(spec.samples.empty() ? gradient_samples(spec.width, spec.height, channels) : spec.samples,
                            spec.width, spec.height, channels, spec.jpeg_quality);
            filters = {"/DCTDecode"};
            break;
        case Encoding::Raw: stored = spec.samples.empty() ? default_samples(spec, channels) : spec.samples; break;
        case Encoding::Given:
            stored = spec.data;
            for (const auto& name : spec.filters) {
                // Filter names are normalised, so "FlateDecode" becomes "/FlateDecode".
                filters.push_back(name.starts_with('/') ? name : "/" + name);
            }
            break;
    }

    auto image = QPDFObjectHandle::newStream(pdf_.get(), stored);
    auto dict = image.getDict();
    dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(spec.width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(spec.height));
    // Absent yields null, so /ColorSpace is omitted.
    if (auto space = color_space_object(spec.color_space); !space.isNull()) {
        dict.replaceKey("/ColorSpace", space);
    }
    if (spec.bits_per_component != 0) {
        dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(spec.bits_per_component));
    }
    if (filters.size() == 1) {
        dict.replaceKey("/Filter", QPDFObjectHandle::newName(filters.front()));
    } else if (!filters.empty()) {
        auto array = QPDFObjectHandle::newArray();
        for (const auto& name : filters) {
            array.appendItem(QPDFObjectHandle::newName(name));
        }
        dict.replaceKey("/Filter", array);
    }
    // Entries are applied after every generated key, so they can replace /Width, /Filter or /Type.
    for (const auto& [key, value] : spec.entries) {
        if (value.empty()) {
            dict.removeKey(key);
        } else {
            dict.replaceKey(key, parse_in(*pdf_, value));
        }
    }
    return image;
}

QPDFObjectHandle PdfBuilder::add_stream(const std::string& dictionary, const std::string& data) {
    auto stream = QPDFObjectHandle::newStream(pdf_.get(), data);
    auto parsed = parse_in(*pdf_, dictionary);
    // Each top-level key of the parsed dictionary replaces the key of the same name on the
    // stream's dictionary.
    for (const auto& key : parsed.getKeys()) {
        stream.getDict().replaceKey(key, parsed.getKey(key));
    }
    return stream;
}

QPDFObjectHandle PdfBuilder::add_object(const std::string& syntax) {
    return pdf_->makeIndirectObject(parse_in(*pdf_, syntax));
}

QPDFObjectHandle PdfBuilder::font() {
    // The font is created on first use, so every page's /F1 refers to the same indirect font
    // object.
    if (!font_.isInitialized()) {
        font_ = add_object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    }
    return font_;
}

PdfBuilder& PdfBuilder::add_page(const PageSpec& spec) {
    auto page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    page.replaceKey("/MediaBox",
                    QPDFObjectHandle::newArray({QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                                                number(spec.width), number(spec.height)}));
    auto xobjects = QPDFObjectHandle::newDictionary();
    for (const auto& [name, image] : spec.images) {
        xobjects.replaceKey(name.starts_with('/') ? name : "/" + name, image);
    }
    auto fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/F1", font());
    auto resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/Font", fonts);
    // /Font and /XObject are written even when /XObject is empty.
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);

    auto streams = QPDFObjectHandle::newArray();
    for (const auto& content : spec.contents) {
        auto stream = QPDFObjectHandle::newStream(pdf_.get());
        if (spec.deflate_contents) {
            stream.replaceStreamData(zlib_compress(content), QPDFObjectHandle::newName("/FlateDecode"),
                                     QPDFObjectHandle::newNull());
        } else {
            stream.replaceStreamData(content, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        }
        streams.appendItem(stream);
    }
    // One stream is written as a single reference unless contents_as_array is set. Several streams
    // become an array. No streams gives no /Contents, or an empty array when contents_as_array is
    // set.
    if (streams.getArrayNItems() == 1 && !spec.contents_as_array) {
        page.replaceKey("/Contents", streams.getArrayItem(0));
    } else if (streams.getArrayNItems() > 0 || spec.contents_as_array) {
        page.replaceKey("/Contents", streams);
    }
    // false appends the page after the existing pages.
    QPDFPageDocumentHelper(*pdf_).addPage(QPDFPageObjectHelper(pdf_->makeIndirectObject(page)), false);
    return *this;
}

PdfBuilder& PdfBuilder::add_image_page(QPDFObjectHandle image, double width, double height) {
    PageSpec page;
    page.width = width;
    page.height = height;
    // The cm scales the image's unit square to the page; at 612 by 792 the content is "q 612 0 0
    // 792 0 0 cm /Im0 Do Q".
    page.contents = {"q " + format_number(width) + " 0 0 " + format_number(height) + " 0 0 cm /Im0 Do Q\n"};
    page.images = {{"/Im0", image}};
    return add_page(page);
}

PdfBuilder& PdfBuilder::add_text_page(const std::string& text) {
    PageSpec page;
    // Text is placed at (72, 700), 24 points, in the /F1 font that add_page adds; the page keeps
    // the default 612 by 792 size.
    page.contents = {"BT /F1 24 Tf 72 700 Td (" + text + ") Tj ET\n"};
    return add_page(page);
}

namespace {

void configure(QPDFWriter& writer, const SaveOptions& options) {
    writer.setCompressStreams(options.compress_streams);
    // With no decoding, streams that already have filters are written with their stored bytes
    // unchanged, including DCT data and Given data.
    writer.setDecodeLevel(qpdf_dl_none);
    writer.setObjectStreamMode(options.object_streams ? qpdf_o_generate : qpdf_o_disable);
    writer.setLinearization(options.linearize);
    // An empty string leaves the version to qpdf.
    if (!options.force_version.empty()) {
        writer.forcePDFVersion(options.force_version);
    }
    if (options.encryption) {
        const auto& e = *options.encryption;
        if (e.revision == Encryption::Revision::R4) {
            // Every permission flag passed here is true and printing is set to full.
            writer.setR4EncryptionParametersInsecure(e.user_password.c_str(), e.owner_password.c_str(), true, true,
                                                     true, true, true, true, qpdf_r3p_full, true, true);
        } else {
            writer.setR6EncryptionParameters(e.user_password.c_str(), e.owner_password.c_str(), true, true, true, true,
                                             true, true, qpdf_r3p_full, true);
        }
    }
}

}  // namespace

void PdfBuilder::save(const std::filesystem::path& path, const SaveOptions& options) {
    QPDFWriter writer(*pdf_, path.c_str());
    configure(writer, options);
    writer.write();
}

std::string PdfBuilder::bytes(const SaveOptions& options) {
    QPDFWriter writer(*pdf_);
    // The writer's in-memory buffer is copied into the returned string.
    writer.setOutputMemory();
    configure(writer, options);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

std::string RawPdf::stream_object(const std::string& entries, const std::string& data) {
    // /Length counts only the data; the newline before endstream is not included, so "abc" gives
    // /Length 3.
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

std::string RawPdf::bytes() const {
    // A second comment line of four bytes above 127 follows the version header.
    std::string out = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        // The offset is recorded just before "N 0 obj"; object i is numbered i+1.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // The count includes object 0, the head of the free list.
    const std::size_t size = objects.size() + 1;
    char line[32];
    if (xref == Xref::Table) {
        const std::size_t start = out.size();
        // Object 0 is free with generation 65535. Every entry is exactly 20 bytes; "%010zu" pads
        // an offset of 15 to 0000000015.
        out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
        for (auto offset : offsets) {
            std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
            out += line;
        }
        // startxref gives the byte offset of the "xref" keyword.
        out += "trailer\n<< /Size " + std::to_string(size) + " /Root " + root + " " + trailer_extra +
               " >>\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
    } else if (xref == Xref::Stream) {
        // Entries of /W [1 4 2]: type, offset, generation; the stream lists itself last.
        const std::size_t start = out.size();
        // The stream is itself object number size and lists its own offset. With 3 objects it is
        // object 4, /Size is 5, and entries run 0 to 4.
        offsets.push_back(start);
        // Each entry is 7 bytes: a type byte, a 4-byte big-endian offset, then a 2-byte
        // generation.
        auto entry = [](int type, std::size_t field2, int field3) {
            std::string e(1, static_cast<char>(type));
            for (int shift = 24; shift >= 0; shift -= 8) e.push_back(static_cast<char>((field2 >> shift) & 0xFF));
            e.push_back(static_cast<char>((field3 >> 8) & 0xFF));
            e.push_back(static_cast<char>(field3 & 0xFF));
            return e;
        };
        // Object 0 is the free entry, with generation 0xFFFF.
        std::string data = entry(0, 0, 0xFFFF);
        for (auto offset : offsets) data += entry(1, offset, 0);
        out += std::to_string(size) + " 0 obj\n" +
               stream_object(
                   "/Type /XRef /Size " + std::to_string(size + 1) + " /W [1 4 2] /Root " + root + " " + trailer_extra,
                   data) +
               "\nendobj\nstartxref\n" + std::to_string(start) + "\n%%EOF\n";
    } else {
        // With no cross-reference section there is also no trailer and no startxref.
        out += "%%EOF\n";
    }
    return out;
}

}  // namespace zantrel::fixtures

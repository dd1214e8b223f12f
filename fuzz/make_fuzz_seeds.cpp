// Writes the seed inputs of every fuzz target into <folder>/<target>/, made by
// the tests' own builders: real encoder output and real qpdf-written files.
//   make_fuzz_seeds <folder>
#include <qpdf/Buffer.hh>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "support/image_files.h"
#include "support/pdf_builder.h"

namespace fs = std::filesystem;
using namespace zantrel::fixtures;

namespace {

// Holds one target's seed folder, creating it and any missing parents on construction, and numbers
// the files it writes; a copy keeps its own count, so two copies for one folder would write over
// each other's seeds.
class SeedFolder {
public:
    SeedFolder(const fs::path& root, const std::string& target) : folder_(root / target) {
        fs::create_directories(folder_);
    }
    // Names each seed seed-0, seed-1 and so on, the count starting at zero for every SeedFolder.
    void add(const std::string& bytes) { write_file(folder_ / ("seed-" + std::to_string(count_++)), bytes); }

private:
    fs::path folder_;
    int count_ = 0;
};

// Pseudo-random samples: photographs compress badly, so the JPEG path wins.
std::string noise_samples(int width, int height, int channels) {
    // The size is widened to std::size_t before multiplying so that large dimensions cannot
    // overflow int; a 32 by 32 RGB image needs 3072 bytes.
    std::string samples(static_cast<std::size_t>(width) * height * channels, '\0');
    // A fixed start state makes every run write the same bytes, so the seeds stay the same from
    // build to build.
    std::uint32_t state = 12345;
    for (char& sample : samples) {
        state = state * 1103515245u + 12345u;
        // Each sample takes the top eight bits of the linear congruential state, because its low
        // bits repeat over short periods.
        sample = static_cast<char>(state >> 24);
    }
    return samples;
}

// An image stream as the image targets read it: dictionary, separator, stored bytes.
std::string stream_input(const ImageSpec& spec) {
    // The dictionary is unparsed as the builder wrote it and the stream bytes are taken raw, still
    // encoded by its filters, which is the form stream_from_input splits again at the separator.
    PdfBuilder pdf;
    QPDFObjectHandle image = pdf.add_image(spec);
    const auto stored = image.getRawStreamData();
    return image.getDict().unparse() + std::string(zantrel::fuzz::kStreamSeparator) +
           std::string(reinterpret_cast<const char*>(stored->getBuffer()), stored->getSize());
}

ImageSpec image(int width, int height, ColorSpace space, Encoding encoding, std::string samples = {}) {
    ImageSpec spec;
    spec.width = width;
    spec.height = height;
    spec.color_space = std::move(space);
    spec.encoding = encoding;
    spec.samples = std::move(samples);
    return spec;
}

// With Encoding::Given the builder stores `data` as it stands under the listed filters; an empty
// list stores the bytes unfiltered.
ImageSpec given(int width, int height, ColorSpace space, std::string data, std::vector<std::string> filters) {
    ImageSpec spec = image(width, height, std::move(space), Encoding::Given);
    spec.data = std::move(data);
    spec.filters = std::move(filters);
    return spec;
}

// Rows of `channels`-sample pixels each led by its PNG filter type, cycling 0 to 4.
std::string png_predicted(const std::string& samples, int width, int height, int channels) {
    std::string out;
    // For 8 one-channel columns and 10 rows, each row is 1 type byte plus 8 samples, 90 bytes in
    // all.
    const std::size_t row = static_cast<std::size_t>(width) * channels;
    for (int y = 0; y < height; ++y) {
        // The type byte runs 0, 1, 2, 3, 4, 0 down the rows, so a single image reaches every PNG
        // filter type.
        out += static_cast<char>(y % 5);
        out += samples.substr(y * row, row);
    }
    return out;
}

// The length is passed explicitly because the bytes begin with a zero, where a constructor from a
// plain C string would stop; the 12 bytes are four 3-byte entries, matching the high index 3.
const std::string kIndexedPalette("\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 12);

// Flate-sample seeds are stored unfiltered, so the target's decoding sees the samples directly:
// one per colour space, two indexed images whose samples stay within their palettes, then one seed
// for each predictor family.
void flate_sample_seeds(SeedFolder seeds) {
    seeds.add(stream_input(image(8, 8, ColorSpace::gray(), Encoding::Raw)));
    seeds.add(stream_input(image(8, 6, ColorSpace::rgb(), Encoding::Raw)));
    seeds.add(stream_input(image(6, 8, ColorSpace::cmyk(), Encoding::Raw)));
    seeds.add(stream_input(image(5, 5, ColorSpace::icc(3), Encoding::Raw)));
    seeds.add(stream_input(
        image(8, 8, ColorSpace::indexed("/DeviceRGB", 3, kIndexedPalette), Encoding::Raw, std::string(64, '\x02'))));
    seeds.add(stream_input(
        image(8, 4, ColorSpace::indexed("/DeviceGray", 2, "\x00\x80\xFF"), Encoding::Raw, std::string(32, '\x01'))));
    ImageSpec tiff_predicted = image(8, 8, ColorSpace::rgb(), Encoding::Raw, noise_samples(8, 8, 3));
    // Colors and Columns match the 8-pixel-wide RGB image, so TIFF predictor 2 works on whole
    // rows.
    tiff_predicted.entries["/DecodeParms"] = "<< /Predictor 2 /Colors 3 /Columns 8 >>";
    seeds.add(stream_input(tiff_predicted));
    ImageSpec png = given(8, 10, ColorSpace::gray(), png_predicted(gradient_samples(8, 10, 1), 8, 10, 1), {});
    // The parameters come as a one-entry array, the form used when a stream lists its filters as
    // an array, and Columns matches the 8-sample rows png_predicted wrote.
    png.entries["/DecodeParms"] = "[<< /Predictor 15 /Columns 8 >>]";
    seeds.add(stream_input(png));
}

void recompression_seeds(SeedFolder seeds) {
    // The mix covers Flate, DCT and both JPX kinds, plus a PNG file stored under /DCTDecode.
    const std::vector<ImageSpec> images = {
        image(32, 32, ColorSpace::rgb(), Encoding::Flate, noise_samples(32, 32, 3)),
        image(32, 24, ColorSpace::gray(), Encoding::Flate, noise_samples(32, 24, 1)),
        image(24, 24, ColorSpace::cmyk(), Encoding::Flate, noise_samples(24, 24, 4)),
        image(16, 16, ColorSpace::rgb(), Encoding::Flate),
        image(16, 16, ColorSpace::indexed("/DeviceRGB", 3, kIndexedPalette), Encoding::Flate, noise_samples(16, 16, 1)),
        image(32, 32, ColorSpace::rgb(), Encoding::Dct),
        image(32, 32, ColorSpace::gray(), Encoding::Dct, noise_samples(32, 32, 1)),
        given(16, 16, ColorSpace::rgb(), jpx_encode(16, 16, 3, 8, Jpeg2000Kind::Jp2File), {"/JPXDecode"}),
        given(16, 16, ColorSpace::absent(), jpx_encode(16, 16, 1, 12, Jpeg2000Kind::Codestream), {"/JPXDecode"}),
        given(16, 16, ColorSpace::rgb(), png_encode(noise_samples(16, 16, 3), 16, 16, 3), {"/DCTDecode"}),
    };
    // Settings bytes: automatic gray with each preset's resolution, then forced gray.
    const std::uint8_t settings[] = {0x10, 0x11, 0x12, 0x08, 0x15};
    // The five settings bytes cycle over the ten images, so image k gets settings[k % 5]; the
    // sixth image, the DCT RGB one, gets 0x10 again.
    int i = 0;
    for (const auto& spec : images) {
        // The settings byte comes first, because the recompression target reads byte 0 as its
        // settings and the rest as the stream.
        seeds.add(std::string(1, static_cast<char>(settings[i++ % 5])) + stream_input(spec));
    }
}

// Each reader target gets files from the real encoders; the JPX seeds vary channel count, bit
// depth from 8 to 16, and JP2 file against bare codestream.
void image_format_seeds(const fs::path& root) {
    SeedFolder jpeg(root, "jpeg");
    for (int channels : {1, 3, 4}) jpeg.add(jpeg_encode(gradient_samples(16, 12, channels), 16, 12, channels, 80));
    jpeg.add(jpeg_encode(noise_samples(9, 7, 3), 9, 7, 3, 30));
    SeedFolder png(root, "png");
    for (int channels : {1, 2, 3, 4}) png.add(png_encode(gradient_samples(10, 8, channels), 10, 8, channels));
    SeedFolder gif(root, "gif");
    gif.add(gif_encode(std::string(8 * 8 * 3, '\x40'), 8, 8));
    gif.add(gif_encode(std::string(12 * 10 * 3, '\x80'), 12, 10, true));
    SeedFolder bmp(root, "bmp");
    bmp.add(bmp_encode(gradient_samples(8, 8, 3), 8, 8));
    bmp.add(bmp_encode(noise_samples(5, 3, 3), 5, 3));
    SeedFolder tiff(root, "tiff");
    for (int channels : {1, 3}) tiff.add(tiff_encode(gradient_samples(8, 6, channels), 8, 6, channels));
    SeedFolder jpx(root, "jpx");
    jpx.add(jpx_encode(8, 8, 3, 8, Jpeg2000Kind::Jp2File));
    jpx.add(jpx_encode(8, 6, 1, 8, Jpeg2000Kind::Codestream));
    jpx.add(jpx_encode(6, 6, 4, 12, Jpeg2000Kind::Jp2File));
    jpx.add(jpx_encode(4, 4, 2, 16, Jpeg2000Kind::Codestream));
}

// Each block scopes a builder of its own, and the documents cover a plain text page, object
// streams, linearization, both encryption revisions and hand-written objects.
void probe_seeds(SeedFolder seeds) {
    {
        PdfBuilder pdf;
        pdf.add_text_page("Hello");
        seeds.add(pdf.bytes());
    }
    {
        PdfBuilder pdf;
        pdf.add_image_page(pdf.add_image(image(8, 8, ColorSpace::rgb(), Encoding::Flate)));
        pdf.add_image_page(pdf.add_image(image(8, 8, ColorSpace::gray(), Encoding::Dct)));
        pdf.add_text_page("Two");
        seeds.add(pdf.bytes(SaveOptions().with_object_streams()));
        // The same three-page document is saved twice, once with object streams and once
        // linearized, so the probe meets both layouts of identical content.
        seeds.add(pdf.bytes(SaveOptions().linearized()));
    }
    {
        PdfBuilder pdf;
        PageSpec page;
        page.contents = {"BT /F1 12 Tf 72 700 Td (deflated) Tj ET", "0 0 m 10 10 l S"};
        page.deflate_contents = true;
        page.contents_as_array = true;
        pdf.add_page(page);
        seeds.add(pdf.bytes(SaveOptions().encrypted(Encryption::Revision::R6)));
        // This revision is saved with a user password, so opening it without the password fails.
        seeds.add(pdf.bytes(SaveOptions().encrypted(Encryption::Revision::R4, "user")));
    }
    {
        RawPdf raw;
        raw.objects = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                       RawPdf::stream_object("", "BT (raw) Tj ET")};
        seeds.add(raw.bytes());
        raw.xref = RawPdf::Xref::Stream;
        // The same objects are written again with a cross-reference stream in place of the table.
        seeds.add(raw.bytes());
    }
}

void text_layer_seeds(SeedFolder seeds) {
    using nlohmann::json;
    seeds.add(
        json::array(
            {{{"text", "Hello world"}, {"confidence", 96.5}, {"x", 0.1}, {"y", 0.8}, {"width", 0.5}, {"height", 0.03}}})
            .dump());
    // This seed uses the positional array form, with text that holds characters a PDF string must
    // escape as well as ones beyond one byte, including a character outside the Basic Multilingual
    // Plane.
    seeds.add(json::array({json::array({"Grüße (à) \\ €", 80, 0.05, 0.5, 0.9, 0.02}),
                           json::array({"\u65e5\u672c\U0001F600", 70, 0.2, 0.1, 0.3, 0.05})})
                  .dump());
    // An empty list gives the target's path where the layer content must come out empty.
    seeds.add("[]");
}

void json_seeds(const fs::path& root) {
    SeedFolder manifest(root, "release_manifest");
    manifest.add(
        R"({"version":"1.4.0","date":"2024-05-01","files":{"linux-x64":"zantrel-1.4.0.AppImage"},"changelog":"Fixes"})");
    // The manifest is also given as a positional array, besides the object form.
    manifest.add(R"(["1.4.0","2024-05-01",{"linux-aarch64":"zantrel-1.4.0-arm.AppImage"}])");
    SeedFolder bridge(root, "bridge_message");
    // The command has the plugin form with a service and an operation separated by a bar, so the
    // bridge target's plugin-address check runs on it.
    bridge.add(R"({"cmd":"plugin:fs|read_text_file","args":{"path":"/tmp/a.pdf","options":{"baseDir":1}}})");
    bridge.add(R"({"cmd":"compress_pdf","args":null})");
    SeedFolder store(root, "store_file");
    store.add(R"({"theme":"dark","recent":["a.pdf","b.pdf"],"window":{"width":900,"height":700.5},"ocr":false})");
    store.add("{}");
    // Besides an object and an empty object, a top-level array gives the store reader a document
    // that is not an object.
    store.add("[1,2]");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds <folder>\n");
        return 2;
    }
    const fs::path root = argv[1];
    // Each SeedFolder creates its directory as it is built, and a failed std::filesystem call
    // throws, which ends the program because nothing catches it.
    probe_seeds(SeedFolder(root, "probe"));
    flate_sample_seeds(SeedFolder(root, "flate_samples"));
    recompression_seeds(SeedFolder(root, "recompression"));
    image_format_seeds(root);
    text_layer_seeds(SeedFolder(root, "text_layer"));
    json_seeds(root);
    return 0;
}

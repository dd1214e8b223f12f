/*
 * Builds image files in memory for tests, from interleaved 8-bit samples or generated patterns:
 * JPEG 2000 through OpenJPEG, ICC profiles through LittleCMS, PNG through libpng's simplified API,
 * TIFF through a temporary file, BMP written byte by byte, GIF through giflib and JPEG through
 * libjpeg. Each function returns the encoded bytes as a string and throws std::runtime_error or
 * std::invalid_argument where it checks for failure. Both JPEG 2000 encoders go through
 * encode_image, whose stream writes into a Sink by way of the three callbacks.
 */
#include "support/image_files.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <openjpeg.h>
#include <png.h>
#include <tiffio.h>

#include "support/pdf_builder.h"

namespace zantrel::fixtures {

namespace {

// The growing output of an OpenJPEG stream: bytes holds everything written so far, and at is the
// position where the next write starts.
struct Sink {
    std::string bytes;
    std::size_t at = 0;
};

OPJ_SIZE_T sink_write(void* buffer, OPJ_SIZE_T n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    // The string grows only when a write reaches past its end, so after a seek back a write
    // overwrites bytes in place.
    if (sink->bytes.size() < sink->at + n) sink->bytes.resize(sink->at + n);
    std::memcpy(sink->bytes.data() + sink->at, buffer, n);
    sink->at += n;
    return n;
}

OPJ_OFF_T sink_skip(OPJ_OFF_T n, void* user) {
    // A skip moves the position without writing; a later write past the end fills the gap with
    // zero bytes through resize.
    static_cast<Sink*>(user)->at += static_cast<std::size_t>(n);
    return n;
}

OPJ_BOOL sink_seek(OPJ_OFF_T n, void* user) {
    static_cast<Sink*>(user)->at = static_cast<std::size_t>(n);
    return OPJ_TRUE;
}

// Encodes `image` and frees it.
std::string encode_image(opj_image_t* image, opj_cparameters_t& settings, OPJ_CODEC_FORMAT format) {
    opj_codec_t* codec = opj_create_compress(format);
    opj_setup_encoder(codec, &settings, image);
    Sink sink;
    opj_stream_t* stream = opj_stream_default_create(OPJ_FALSE);
    opj_stream_set_user_data(stream, &sink, nullptr);
    opj_stream_set_write_function(stream, sink_write);
    opj_stream_set_skip_function(stream, sink_skip);
    opj_stream_set_seek_function(stream, sink_seek);
    // The stages stop at the first failure, and the stream, codec and image are all destroyed
    // before the result is checked, so the throw leaves none of them behind.
    const bool ok =
        opj_start_compress(codec, image, stream) && opj_encode(codec, stream) && opj_end_compress(codec, stream);
    opj_stream_destroy(stream);
    opj_destroy_codec(codec);
    opj_image_destroy(image);
    if (!ok) throw std::runtime_error("JPEG 2000 encoding failed");
    return sink.bytes;
}

}  // namespace

// Component 0 keeps full size and the others are subsampled by step, rounding up: width 5 with
// step 2 gives 3 columns.
std::string jpx_encode(int width, int height, int components, int precision, Jpeg2000Kind kind, int step) {
    std::vector<opj_image_cmptparm_t> parameters(static_cast<std::size_t>(components));
    for (std::size_t c = 0; c < parameters.size(); ++c) {
        auto& p = parameters[c];
        std::memset(&p, 0, sizeof p);
        const int s = c == 0 ? 1 : step;
        p.dx = p.dy = static_cast<OPJ_UINT32>(s);
        p.w = static_cast<OPJ_UINT32>((width + s - 1) / s);
        p.h = static_cast<OPJ_UINT32>((height + s - 1) / s);
        p.prec = static_cast<OPJ_UINT32>(precision);
    }
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(components), parameters.data(),
                                          components >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);
    for (int c = 0; c < components; ++c) {
        const int pixels = static_cast<int>(image->comps[c].w * image->comps[c].h);
        // A repeating pattern kept below 2 to the power of precision: with precision 8, component
        // 1 holds (400 + 40) % 256 = 184 at sample 100.
        for (int i = 0; i < pixels; ++i) image->comps[c].data[i] = (i * (c + 3) + c * 40) % (1 << precision);
    }
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    settings.numresolution = 2;
    if (step > 1) settings.tcp_mct = 0;  // the color transform needs components of one size
    // Jp2File wraps the codestream in a JP2 file; any other kind gives the bare J2K codestream.
    return encode_image(image, settings, kind == Jpeg2000Kind::Jp2File ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
}

std::string jpx_encode_samples(const std::string& samples, int width, int height, int channels) {
    std::vector<opj_image_cmptparm_t> parameters(static_cast<std::size_t>(channels));
    for (auto& p : parameters) {
        std::memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = static_cast<OPJ_UINT32>(width);
        p.h = static_cast<OPJ_UINT32>(height);
        p.prec = 8;
    }
    opj_image_t* image = opj_image_create(static_cast<OPJ_UINT32>(channels), parameters.data(),
                                          channels >= 3 ? OPJ_CLRSPC_SRGB : OPJ_CLRSPC_GRAY);
    image->x1 = static_cast<OPJ_UINT32>(width);
    image->y1 = static_cast<OPJ_UINT32>(height);
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (int c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < pixels; ++i)
            image->comps[c].data[i] =
                static_cast<unsigned char>(samples.at(i * static_cast<std::size_t>(channels) + c));
    opj_cparameters_t settings;
    opj_set_default_encoder_parameters(&settings);
    int levels = 1;
    while (levels < 6 && (std::min(width, height) >> levels) >= 4) ++levels;
    settings.numresolution = levels;
    return encode_image(image, settings, OPJ_CODEC_J2K);
}

std::string icc_profile(int channels) {
    // One gamma 1.8 curve serves every channel of the profile.
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    cmsHPROFILE profile = nullptr;
    if (channels == 1) {
        profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    } else {
        cmsCIExyY white;
        cmsWhitePointFromTemp(&white, 6504);
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* curves[3] = {curve, curve, curve};
        profile = cmsCreateRGBProfile(&white, &primaries, curves);
    }
    cmsFreeToneCurve(curve);
    if (!profile) throw std::runtime_error("ICC profile not made");
    cmsUInt32Number size = 0;
    std::string bytes;
    // The first call, with no buffer, only reports the size; the second fills a buffer of that
    // size, and a failure there empties it so the throw below fires.
    if (cmsSaveProfileToMem(profile, nullptr, &size)) {
        bytes.resize(size);
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
    }
    cmsCloseProfile(profile);
    if (bytes.empty()) throw std::runtime_error("ICC profile not written");
    return bytes;
}

std::string png_encode(const std::string& samples, int width, int height, int channels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    static const png_uint_32 formats[] = {PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB, PNG_FORMAT_RGBA};
    // Channels 1 to 4 pick gray, gray with alpha, RGB and RGBA.
    image.format = formats[channels - 1];
    png_alloc_size_t size = 0;
    // With no buffer this call only stores the size it needs; the second call writes the file and
    // sets size to the bytes used.
    png_image_write_to_memory(&image, nullptr, &size, 0, samples.data(), 0, nullptr);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, samples.data(), 0, nullptr)) {
        throw std::runtime_error(std::string("PNG encoding failed: ") + image.message);
    }
    out.resize(size);
    return out;
}

std::string tiff_encode(const std::string& samples, int width, int height, int channels) {
    // libtiff writes to a temporary file made by mkstemp, whose bytes are then read back before
    // the file is removed.
    char name[] = "/tmp/zantrel-tiff-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    TIFF* tiff = TIFFFdOpen(fd, name, "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(channels));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height));
    std::string row;
    for (int y = 0; y < height; ++y) {
        row =
            samples.substr(static_cast<std::size_t>(y) * width * channels, static_cast<std::size_t>(width) * channels);
        TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
    }
    TIFFClose(tiff);
    std::string bytes = read_file(name);
    std::filesystem::remove(name);
    return bytes;
}

std::string bmp_encode(const std::string& samples, int width, int height) {
    // Each row is padded to a multiple of 4 bytes: width 5 takes 15 bytes, padded to 16.
    const int row = (width * 3 + 3) / 4 * 4;
    const std::uint32_t image_size = static_cast<std::uint32_t>(row * height);
    std::string out;
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    // The 14-byte file header holds the total size, reserved zeros and pixel offset 54, past both
    // headers.
    out += "BM";
    put(54 + image_size, 4);
    put(0, 4);
    put(54, 4);
    // The 40-byte info header holds width, height, one plane, 24 bits per pixel, no compression,
    // the image size, two resolutions and zero palette counts.
    put(40, 4);
    put(static_cast<std::uint32_t>(width), 4);
    put(static_cast<std::uint32_t>(height), 4);
    put(1, 2);
    put(24, 2);
    put(0, 4);
    put(image_size, 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    // Rows are stored bottom first because the height is positive, and each pixel is stored as
    // blue, green, red.
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const char* p = &samples[(static_cast<std::size_t>(y) * width + x) * 3];
            out.push_back(p[2]);
            out.push_back(p[1]);
            out.push_back(p[0]);
        }
        out.append(static_cast<std::size_t>(row - width * 3), '\0');
    }
    return out;
}

std::string gif_encode(const std::string& samples, int width, int height, bool interlaced) {
    // Each distinct colour gets the next palette index in order of first appearance; the key packs
    // red, green and blue into one 24-bit number.
    std::map<std::uint32_t, int> indexes;
    std::vector<GifColorType> colors;
    std::vector<GifByteType> pixels(static_cast<std::size_t>(width) * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const auto* p = reinterpret_cast<const unsigned char*>(&samples[i * 3]);
        const std::uint32_t key = (p[0] << 16) | (p[1] << 8) | p[2];
        auto [at, added] = indexes.emplace(key, static_cast<int>(colors.size()));
        if (added) colors.push_back({p[0], p[1], p[2]});
        pixels[i] = static_cast<GifByteType>(at->second);
    }
    if (colors.size() > 256) throw std::runtime_error("too many colours for GIF");
    int bits = 1;
    while ((1 << bits) < static_cast<int>(colors.size())) ++bits;
    colors.resize(static_cast<std::size_t>(1) << bits, GifColorType{0, 0, 0});
    ColorMapObject* map = GifMakeMapObject(1 << bits, colors.data());
    std::string out;
    int error = 0;
    GifFileType* gif = EGifOpen(
        &out,
        [](GifFileType* file, const GifByteType* data, int n) {
            static_cast<std::string*>(file->UserData)
                ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            return n;
        },
        &error);
    EGifPutScreenDesc(gif, width, height, bits, 0, map);
    EGifPutImageDesc(gif, 0, 0, width, height, interlaced, nullptr);
    std::vector<int> order;
    if (interlaced) {
        // Interlaced rows go in four passes: every 8th row from 0, every 8th from 4, every 4th
        // from 2, then every 2nd from 1, each still taken from its own row of pixels.
        for (int start : {0, 4, 2, 1}) {
            const int step = start == 0 || start == 4 ? 8 : start == 2 ? 4 : 2;
            for (int y = start; y < height; y += step) order.push_back(y);
        }
    } else {
        for (int y = 0; y < height; ++y) order.push_back(y);
    }
    for (int y : order) EGifPutLine(gif, &pixels[static_cast<std::size_t>(y) * width], width);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

std::string libjpeg_encode(const std::string& samples, int width, int height, int channels,
                           const std::vector<std::pair<int, int>>& sampling, int quality, bool optimize) {
    // Only 1 or 3 channels are accepted, with one sampling pair per channel and enough samples for
    // the whole image.
    if ((channels != 1 && channels != 3) || sampling.size() != static_cast<std::size_t>(channels) ||
        samples.size() < static_cast<std::size_t>(width) * height * channels) {
        throw std::invalid_argument("libjpeg fixtures have 1 or 3 channels, their samples and one sampling each");
    }
    jpeg_compress_struct codec{};
    jpeg_error_mgr errors{};
    codec.err = jpeg_std_error(&errors);
    jpeg_create_compress(&codec);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output buffer and sets bytes and size; the result is copied into a
    // string and the buffer freed at the end.
    jpeg_mem_dest(&codec, &bytes, &size);
    codec.image_width = static_cast<JDIMENSION>(width);
    codec.image_height = static_cast<JDIMENSION>(height);
    codec.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    codec.input_components = channels;
    jpeg_set_defaults(&codec);
    jpeg_set_quality(&codec, quality, TRUE);
    // Quality 96 and above uses the accurate integer transform, and lower qualities the fastest
    // one.
    codec.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    for (int c = 0; c < channels; ++c) {
        // Each pair gives the horizontal and vertical sampling factor of its component.
        codec.comp_info[c].h_samp_factor = sampling[static_cast<std::size_t>(c)].first;
        codec.comp_info[c].v_samp_factor = sampling[static_cast<std::size_t>(c)].second;
    }
    codec.optimize_coding = optimize ? TRUE : FALSE;
    jpeg_start_compress(&codec, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * channels;
    while (codec.next_scanline < codec.image_height) {
        // next_scanline counts the rows already written, so each call hands libjpeg the next row
        // of the interleaved samples.
        auto* row = reinterpret_cast<JSAMPLE*>(const_cast<char*>(samples.data() + codec.next_scanline * stride));
        jpeg_write_scanlines(&codec, &row, 1);
    }
    jpeg_finish_compress(&codec);
    jpeg_destroy_compress(&codec);
    std::string file(reinterpret_cast<const char*>(bytes), size);
    std::free(bytes);
    return file;
}

}  // namespace zantrel::fixtures

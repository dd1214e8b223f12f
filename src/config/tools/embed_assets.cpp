// Build-time tool: compresses every file of the built interface folder with
// Brotli, hashes the scripts for the content policy, decodes the window icon to
// raw RGBA, and writes a C++ source plus the blob it includes.
//
//   embed_assets <dist-dir> <icon.png> <out.cpp> <out.bin>
//
// The outputs are rewritten only when the inputs changed, so an unchanged
// interface costs no recompilation.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <glib.h>
#include <png.h>

namespace fs = std::filesystem;

namespace {

struct Entry {
    std::string key;
    size_t offset = 0;
    size_t stored = 0;
    size_t original = 0;
};

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return static_cast<bool>(in) || in.eof();
}

bool is_text(const std::string& key) {
    for (const char* ext : {".html", ".js", ".mjs", ".css", ".json", ".svg", ".map", ".txt", ".md"}) {
        std::string e(ext);
        if (key.size() >= e.size() && key.compare(key.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

bool is_script(const std::string& key) {
    auto ends = [&](const std::string& e) {
        return key.size() >= e.size() && key.compare(key.size() - e.size(), e.size(), e) == 0;
    };
    return ends(".js") || ends(".mjs");
}

std::string compress(const std::string& bytes, bool text) {
    // Pictures gain nothing from the slow settings; text is worth them.
    int quality = text ? BROTLI_MAX_QUALITY : 5;
    size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0) size = bytes.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return {};
    out.resize(size);
    return out;
}

std::string script_hash(const std::string& bytes) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* encoded = g_base64_encode(digest, length);
    std::string out = std::string("'sha256-") + encoded + "'";
    g_free(encoded);
    return out;
}

bool decode_icon(const fs::path& path, std::string& rgba, unsigned& width, unsigned& height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    rgba.assign(PNG_IMAGE_SIZE(image), '\0');
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    width = image.width;
    height = image.height;
    return true;
}

std::string c_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Paths, sizes and times of everything the outputs are made from.
std::string fingerprint(const std::vector<fs::path>& files, const fs::path& dist, const fs::path& icon) {
    std::ostringstream out;
    auto add = [&](const fs::path& path, const std::string& name) {
        std::error_code ec;
        out << name << ' ' << fs::file_size(path, ec) << ' ' << fs::last_write_time(path, ec).time_since_epoch().count()
            << '\n';
    };
    for (const auto& file : files) add(file, fs::relative(file, dist).generic_string());
    add(icon, "<icon>");
    return out.str();
}

bool write_if_changed(const fs::path& path, const std::string& content) {
    std::string current;
    if (read_file(path, current) && current == content) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: embed_assets <dist-dir> <icon.png> <out.cpp> <out.bin>\n";
        return 2;
    }
    const fs::path dist = argv[1], icon = argv[2], out_cpp = argv[3], out_bin = argv[4];
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) {
        std::cerr << "embed_assets: no interface folder " << dist << "\n";
        return 1;
    }
    std::vector<fs::path> files;
    for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path());
    std::sort(files.begin(), files.end());

    const fs::path stamp = out_cpp.string() + ".inputs";
    const std::string inputs = fingerprint(files, dist, icon);
    std::string previous;
    if (read_file(stamp, previous) && previous == inputs && fs::exists(out_cpp) && fs::exists(out_bin)) return 0;

    std::string blob;
    std::vector<Entry> entries;
    std::vector<std::string> hashes;
    bool has_index = false;
    for (const auto& file : files) {
        std::string bytes;
        if (!read_file(file, bytes)) {
            std::cerr << "embed_assets: cannot read " << file << "\n";
            return 1;
        }
        Entry entry;
        entry.key = "/" + fs::relative(file, dist).generic_string();
        has_index = has_index || entry.key == "/index.html";
        std::string stored = compress(bytes, is_text(entry.key));
        if (stored.empty() && !bytes.empty()) {
            std::cerr << "embed_assets: cannot compress " << file << "\n";
            return 1;
        }
        if (is_script(entry.key)) hashes.push_back(script_hash(bytes));
        entry.offset = blob.size();
        entry.stored = stored.size();
        entry.original = bytes.size();
        blob += stored;
        entries.push_back(entry);
    }
    if (!has_index) {
        std::cerr << "embed_assets: " << dist << " has no index.html\n";
        return 1;
    }
    std::string rgba;
    unsigned width = 0, height = 0;
    if (!decode_icon(icon, rgba, width, height) || width != 32 || height != 32) {
        std::cerr << "embed_assets: " << icon << " is not a 32 x 32 PNG\n";
        return 1;
    }
    const size_t icon_offset = blob.size();
    blob += rgba;

    std::ostringstream cpp;
    cpp << "// Generated by embed_assets from the built interface folder; do not edit.\n"
        << "// blob digest " << script_hash(blob) << "\n"
        << "#include \"config/embedded_data.h\"\n\n"
        << "asm(\".section .rodata\\n\"\n"
        << "    \".balign 16\\n\"\n"
        << "    \"zantrel_embedded_blob:\\n\"\n"
        << "    \".incbin \\\"" << fs::absolute(out_bin).string() << "\\\"\\n\"\n"
        << "    \".byte 0\\n\"\n"
        << "    \".previous\\n\");\n"
        << "extern \"C\" const unsigned char zantrel_embedded_blob[] __asm__(\"zantrel_embedded_blob\");\n\n"
        << "namespace zantrel::config::embedded_data {\n\n"
        << "const EmbeddedFile kFiles[] = {\n";
    for (const auto& entry : entries)
        cpp << "    {" << c_string(entry.key) << ", zantrel_embedded_blob + " << entry.offset << ", " << entry.stored
            << ", " << entry.original << "},\n";
    cpp << "};\nconst std::size_t kFileCount = " << entries.size() << ";\n\n"
        << "const char* const kScriptHashes[] = {\n";
    for (const auto& hash : hashes) cpp << "    " << c_string(hash) << ",\n";
    if (hashes.empty()) cpp << "    nullptr,\n";
    cpp << "};\nconst std::size_t kScriptHashCount = " << hashes.size() << ";\n\n"
        << "const unsigned char* const kIconRgba = zantrel_embedded_blob + " << icon_offset << ";\n"
        << "const int kIconWidth = " << width << ";\n"
        << "const int kIconHeight = " << height << ";\n\n"
        << "}  // namespace zantrel::config::embedded_data\n";

    if (!write_if_changed(out_bin, blob) || !write_if_changed(out_cpp, cpp.str()) || !write_if_changed(stamp, inputs)) {
        std::cerr << "embed_assets: cannot write the outputs\n";
        return 1;
    }
    return 0;
}

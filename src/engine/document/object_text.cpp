#include "engine/document/object_text.h"

#include <string>

namespace zantrel::pdf {

namespace {

// Copies bytes, replacing each invalid UTF-8 sequence by U+FFFD.
std::string utf8_lossy(const std::string& bytes) {
    static const std::string kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c < 0x80)
            len = 1;
        else if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t k = 1;
        for (; k < len && i + k < n; ++k) {
            const unsigned char b = s[i + k];
            const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
            if (b < min || b > max) break;
        }
        if (k == len) {
            out.append(bytes, i, len);
            i += len;
        } else {
            // A maximal invalid prefix counts as one replaced sequence.
            out += kReplacement;
            i += k;
        }
    }
    return out;
}

}  // namespace

std::string name_text(QPDFObjectHandle name) {
    std::string text = name.getName();
    if (!text.empty() && text.front() == '/') text.erase(0, 1);
    return utf8_lossy(text);
}

std::string object_id_text(QPDFObjectHandle object) {
    const QPDFObjGen id = object.getObjGen();
    return "(" + std::to_string(id.getObj()) + ", " + std::to_string(id.getGen()) + ")";
}

}  // namespace zantrel::pdf

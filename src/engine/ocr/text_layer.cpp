/*
 * Builds an invisible text layer from recognized blocks and attaches it to a PDF page through
 * QPDF. generate_text_layer writes one BT/ET block in render mode 3 that sets each block's text in
 * Helvetica over its scaled box. It encodes non-ASCII characters as codes from 128 upward and
 * collects them in layer.extra_characters. ensure_ocr_font turns that same list into a Type1
 * Helvetica font whose /Differences and /ToUnicode map the codes back, so it must be given the
 * list the layer filled, in its order. add_font_to_page_resources registers the font as /Hlv,
 * get_page_space derives the visible box and rotation, place_in_page_space wraps the layer in a
 * matching cm, and append_page_content adds it as the page's last content.
 */
#include "engine/ocr/text_layer.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <string_view>

namespace zantrel::pdf::ocr {

namespace {

// Codes 128 to 255 carry non-ASCII characters: the 128 of them fill the single-byte range, and
// code 128 + k is extra_characters[k].
constexpr std::size_t kFirstExtraCode = 128;
constexpr std::size_t kExtraCodeCount = 128;
// Deeper page trees are not real; the bound also ends a loop of /Parent links.
constexpr int kMaxPageTreeDepth = 64;

// Shortest decimal that reads back as the same value, never with an exponent and
// without a point when whole (12, 10.2).
std::string layer_number(double value) {
    // to_chars in fixed form with no precision writes the shortest digits that read back the same;
    // 400 characters hold any finite double in fixed form.
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc{}) return "0";
    return std::string(buffer, end);
}

// Rounds to a set number of places through printf, e.g. (3.14159, 2) gives "3.14"; "0" stands in
// only when printf fails or would overflow the buffer.
std::string fixed_decimals(double value, int decimals) {
    char buffer[400];
    int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) return "0";
    return std::string(buffer, static_cast<std::size_t>(length));
}

// The next code point of valid UTF-8 text (the recognizer's text always is).
char32_t next_code_point(std::string_view text, std::size_t& i) {
    // A read past the end yields 0x80, a continuation byte with no payload bits, so a sequence cut
    // off at the end never reads outside the view.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(k < text.size() ? text[k] : 0x80); };
    unsigned char lead = byte(i);
    if (lead < 0x80) return ++i, lead;
    // The lead byte sets the length: 0xF0 and above is four bytes, 0xE0 three, else two. The mask
    // 0x7F >> length keeps the lead's payload bits, e.g. 0xC3 0xA9: 0xC3 & 0x1F = 3, and (3 << 6)
    // | 0x29 = 0xE9, "é".
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (byte(i + k) & 0x3F);
    i += length;
    return value;
}

// Single-byte text for the layer font: ASCII as it is, other characters as the
// codes from 128 the page's font maps back to them ("?" once the codes run out).
std::string encode_text(std::string_view text, std::map<char32_t, unsigned char>& codes,
                        std::vector<char32_t>& extra_characters) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size();) {
        char32_t character = next_code_point(text, i);
        if (character < 0x80) {
            bytes += static_cast<char>(character);
            continue;
        }
        // The map and list are shared across all blocks of one layer, so a character gets its code
        // on first sight and keeps it, e.g. "é" then "ü" get 128 and 129.
        auto found = codes.find(character);
        if (found == codes.end()) {
            // Once all 128 codes are taken, each further new character becomes '?', while
            // characters already assigned keep their codes.
            if (extra_characters.size() == kExtraCodeCount) {
                bytes += '?';
                continue;
            }
            auto code = static_cast<unsigned char>(kFirstExtraCode + extra_characters.size());
            extra_characters.push_back(character);
            found = codes.emplace(character, code).first;
        }
        bytes += static_cast<char>(found->second);
    }
    return bytes;
}

// Width of single-byte text in Helvetica, in thousandths of the font size. The
// codes from 128 stand for characters of many widths; they count as a digit.
double helvetica_width(std::string_view text) {
    // Advance widths of codes 32 to 126 in the font's standard encoding.
    static constexpr short kAsciiWidths[95] = {
        278, 278, 355, 556, 556, 889, 667, 222, 333, 333, 389, 584, 278, 333,  278, 278, 556, 556, 556,
        556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667,
        611, 778, 722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667,  611, 722, 667, 944, 667,
        667, 611, 278, 278, 278, 469, 556, 222, 556, 556, 500, 556, 556, 278,  556, 556, 222, 222, 500,
        222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500,  500, 334, 260, 334, 584};
    double width = 0;
    for (char c : text) {
        const auto code = static_cast<unsigned char>(c);
        // code - 32 indexes the table; control bytes and the extra codes take 556.
        width += code >= 32 && code <= 126 ? kAsciiWidths[code - 32] : 556;
    }
    return width;
}

std::string escape_string(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        // Only backslash and the parentheses need escaping in a literal string; bytes from 128
        // pass through unchanged.
        if (c == '\\' || c == '(' || c == ')') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// Glyph names of the standard Latin set, so readers that go by names find the
// right characters and widths; other characters get the uniXXXX form.
std::string glyph_name(char32_t character) {
    static constexpr std::string_view kLatin1[] = {"space",
                                                   "exclamdown",
                                                   "cent",
                                                   "sterling",
                                                   "currency",
                                                   "yen",
                                                   "brokenbar",
                                                   "section",
                                                   "dieresis",
                                                   "copyright",
                                                   "ordfeminine",
                                                   "guillemotleft",
                                                   "logicalnot",
                                                   "hyphen",
                                                   "registered",
                                                   "macron",
                                                   "degree",
                                                   "plusminus",
                                                   "twosuperior",
                                                   "threesuperior",
                                                   "acute",
                                                   "mu",
                                                   "paragraph",
                                                   "periodcentered",
                                                   "cedilla",
                                                   "onesuperior",
                                                   "ordmasculine",
                                                   "guillemotright",
                                                   "onequarter",
                                                   "onehalf",
                                                   "threequarters",
                                                   "questiondown",
                                                   "Agrave",
                                                   "Aacute",
                                                   "Acircumflex",
                                                   "Atilde",
                                                   "Adieresis",
                                                   "Aring",
                                                   "AE",
                                                   "Ccedilla",
                                                   "Egrave",
                                                   "Eacute",
                                                   "Ecircumflex",
                                                   "Edieresis",
                                                   "Igrave",
                                                   "Iacute",
                                                   "Icircumflex",
                                                   "Idieresis",
                                                   "Eth",
                                                   "Ntilde",
                                                   "Ograve",
                                                   "Oacute",
                                                   "Ocircumflex",
                                                   "Otilde",
                                                   "Odieresis",
                                                   "multiply",
                                                   "Oslash",
                                                   "Ugrave",
                                                   "Uacute",
                                                   "Ucircumflex",
                                                   "Udieresis",
                                                   "Yacute",
                                                   "Thorn",
                                                   "germandbls",
                                                   "agrave",
                                                   "aacute",
                                                   "acircumflex",
                                                   "atilde",
                                                   "adieresis",
                                                   "aring",
                                                   "ae",
                                                   "ccedilla",
                                                   "egrave",
                                                   "eacute",
                                                   "ecircumflex",
                                                   "edieresis",
                                                   "igrave",
                                                   "iacute",
                                                   "icircumflex",
                                                   "idieresis",
                                                   "eth",
                                                   "ntilde",
                                                   "ograve",
                                                   "oacute",
                                                   "ocircumflex",
                                                   "otilde",
                                                   "odieresis",
                                                   "divide",
                                                   "oslash",
                                                   "ugrave",
                                                   "uacute",
                                                   "ucircumflex",
                                                   "udieresis",
                                                   "yacute",
                                                   "thorn",
                                                   "ydieresis"};
    static const std::map<char32_t, std::string_view> kOthers = {{0x0131, "dotlessi"},
                                                                 {0x0141, "Lslash"},
                                                                 {0x0142, "lslash"},
                                                                 {0x0152, "OE"},
                                                                 {0x0153, "oe"},
                                                                 {0x0160, "Scaron"},
                                                                 {0x0161, "scaron"},
                                                                 {0x0178, "Ydieresis"},
                                                                 {0x017D, "Zcaron"},
                                                                 {0x017E, "zcaron"},
                                                                 {0x0192, "florin"},
                                                                 {0x02C6, "circumflex"},
                                                                 {0x02DC, "tilde"},
                                                                 {0x2013, "endash"},
                                                                 {0x2014, "emdash"},
                                                                 {0x2018, "quoteleft"},
                                                                 {0x2019, "quoteright"},
                                                                 {0x201A, "quotesinglbase"},
                                                                 {0x201C, "quotedblleft"},
                                                                 {0x201D, "quotedblright"},
                                                                 {0x201E, "quotedblbase"},
                                                                 {0x2020, "dagger"},
                                                                 {0x2021, "daggerdbl"},
                                                                 {0x2022, "bullet"},
                                                                 {0x2026, "ellipsis"},
                                                                 {0x2030, "perthousand"},
                                                                 {0x2039, "guilsinglleft"},
                                                                 {0x203A, "guilsinglright"},
                                                                 {0x20AC, "Euro"},
                                                                 {0x2122, "trademark"},
                                                                 {0xFB01, "fi"},
                                                                 {0xFB02, "fl"}};
    // U+00A0 to U+00FF index the table directly, e.g. U+00E9 reads entry 0x49, "eacute".
    if (character >= 0xA0 && character <= 0xFF) return std::string(kLatin1[character - 0xA0]);
    if (auto found = kOthers.find(character); found != kOthers.end()) return std::string(found->second);
    char buffer[16];
    // Other characters in the BMP become uni plus four hex digits, e.g. U+0416 gives "uni0416";
    // beyond it the name is u plus six digits.
    std::snprintf(buffer, sizeof buffer, character <= 0xFFFF ? "uni%04X" : "u%06X", static_cast<unsigned>(character));
    return buffer;
}

std::string utf16_hex(char32_t character) {
    char buffer[16];
    if (character <= 0xFFFF) {
        std::snprintf(buffer, sizeof buffer, "%04X", static_cast<unsigned>(character));
    } else {
        // Beyond the BMP the value becomes a surrogate pair, e.g. U+1F600: offset 0xF600, high
        // 0xD800 + 0x3D = 0xD83D, low 0xDC00 + 0x200 = 0xDE00.
        char32_t offset = character - 0x10000;
        std::snprintf(buffer, sizeof buffer, "%04X%04X", static_cast<unsigned>(0xD800 + (offset >> 10)),
                      static_cast<unsigned>(0xDC00 + (offset & 0x3FF)));
    }
    return buffer;
}

std::string to_unicode_cmap(const std::vector<char32_t>& extra_characters) {
    // The one-byte codespace matches the single-byte strings the layer writes.
    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<00> <FF>\nendcodespacerange\n";
    // At most 100 entries per section.
    for (std::size_t start = 0; start < extra_characters.size(); start += 100) {
        // e.g. 128 extra characters give one section of 100 entries, then one of 28.
        std::size_t end = std::min(extra_characters.size(), start + 100);
        cmap += std::to_string(end - start) + " beginbfchar\n";
        for (std::size_t i = start; i < end; ++i) {
            char code[8];
            // Entry i maps code 128 + i, as encode_text assigned it, to the character in UTF-16
            // hex.
            std::snprintf(code, sizeof code, "%02X", static_cast<unsigned>(kFirstExtraCode + i));
            cmap += "<" + std::string(code) + "> <" + utf16_hex(extra_characters[i]) + ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    return cmap;
}

// A page box element as a number; the object model keeps reals at 32-bit precision.
double box_number(QPDFObjectHandle element) {
    if (element.isInteger()) return static_cast<double>(element.getIntValue());
    if (element.isReal()) return static_cast<double>(static_cast<float>(element.getNumericValue()));
    // A missing or non-numeric element counts as 0.
    return 0.0;
}

// A page box with its corners in order (a box written with them swapped means the same).
struct Box {
    double left, bottom, right, top;
};

std::optional<Box> box_of(QPDFObjectHandle array) {
    // A non-array or fewer than four items gives no box, and items past four are ignored, e.g.
    // [612 792 0 0] becomes left 0, bottom 0, right 612, top 792.
    if (!array.isArray() || array.getArrayNItems() < 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) v[i] = box_number(array.getArrayItem(i));
    return Box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

// An entry the page may inherit from the page tree, null when no node has it.
QPDFObjectHandle inherited(QPDFObjectHandle page, const char* key) {
    QPDFObjectHandle node = page;
    // Starts at the page itself and follows /Parent upward; reaching a non-dictionary or the depth
    // bound ends the search with null.
    for (int depth = 0; depth < kMaxPageTreeDepth && node.isDictionary(); ++depth) {
        QPDFObjectHandle value = node.getKey(key);
        if (!value.isNull()) return value;
        node = node.getKey("/Parent");
    }
    return QPDFObjectHandle::newNull();
}

// Clockwise quarter turns of /Rotate, 0 to 3; a value that is no multiple of 90 turns nothing.
int quarter_turns(QPDFObjectHandle rotate) {
    if (!rotate.isInteger()) return 0;
    // Negative values are folded too: -90 gives ((-90 % 360) + 360) % 360 = 270, three turns; 45
    // gives none.
    const long long degrees = ((rotate.getIntValue() % 360) + 360) % 360;
    return degrees % 90 == 0 ? static_cast<int>(degrees / 90) : 0;
}

}  // namespace

TextLayer generate_text_layer(const std::vector<OcrBlock>& blocks, double page_width, double page_height) {
    TextLayer layer;
    // No blocks give empty content with no BT/ET and no extra characters.
    if (blocks.empty()) return layer;
    std::map<char32_t, unsigned char> codes;
    std::string& out = layer.content;
    // Render mode 3 paints nothing, so the text can be selected and searched without covering the
    // picture.
    out += "BT\n3 Tr\n";
    for (const auto& block : blocks) {
        if (block.text.empty()) continue;
        // Normalized coordinates are scaled to the page, e.g. x 0.1 on a 612-wide page gives 61.2.
        double x = block.x * page_width;
        double y = block.y * page_height;
        double size = block.height * page_height * 0.85;
        // Too small a size drops the block, e.g. a box 0.001 high on a 792-high page gives 0.001 ×
        // 792 × 0.85 = 0.67.
        if (size < 1.0) continue;
        std::string text = encode_text(block.text, codes, layer.extra_characters);

        // Each block restates /Hlv with its own size, and the page's resources must name a font
        // /Hlv for it to show.
        out += "/Hlv " + layer_number(size) + " Tf\n";
        out += fixed_decimals(x, 2) + " " + fixed_decimals(y, 2) + " Td\n";
        // The line is stretched to its box, so that each word lands over its word in the picture.
        double natural_width = helvetica_width(text) * size / 1000.0;
        if (natural_width > 0.0) {
            // Horizontal scale in percent makes the shown width equal the box width, e.g. a box
            // 100 wide for text 80 wide gives 125.0 Tz; Tz stays in effect until set again.
            out += fixed_decimals(block.width * page_width / natural_width * 100.0, 1) + " Tz\n";
        }
        out += "(" + escape_string(text) + ") Tj\n";
        // Td moves from the current line start, so the move to the block is undone after each show
        // and the next block's offsets again start from the origin.
        out += fixed_decimals(-x, 2) + " " + fixed_decimals(-y, 2) + " Td\n";
    }
    out += "ET\n";
    return layer;
}

QPDFObjectHandle ensure_ocr_font(QPDF& pdf, const std::vector<char32_t>& extra_characters) {
    // A fresh font dictionary is made and registered as an indirect object on every call; it names
    // the standard Helvetica and embeds no font program.
    auto font = QPDFObjectHandle::newDictionary();
    font.replaceKey("/Type", QPDFObjectHandle::newName("/Font"));
    font.replaceKey("/Subtype", QPDFObjectHandle::newName("/Type1"));
    font.replaceKey("/BaseFont", QPDFObjectHandle::newName("/Helvetica"));
    if (!extra_characters.empty()) {
        auto differences = QPDFObjectHandle::newArray();
        // /Differences starts at code 128 and lists names in extra_characters order, so the k-th
        // name lands on code 128 + k, as encode_text assigned it.
        differences.appendItem(QPDFObjectHandle::newInteger(static_cast<long long>(kFirstExtraCode)));
        for (char32_t character : extra_characters) {
            differences.appendItem(QPDFObjectHandle::newName("/" + glyph_name(character)));
        }
        auto encoding = QPDFObjectHandle::newDictionary();
        encoding.replaceKey("/Type", QPDFObjectHandle::newName("/Encoding"));
        encoding.replaceKey("/Differences", differences);
        font.replaceKey("/Encoding", encoding);
        // The ToUnicode map gives the real characters for the extra codes on extraction, whatever
        // the glyph names.
        font.replaceKey("/ToUnicode", QPDFObjectHandle::newStream(&pdf, to_unicode_cmap(extra_characters)));
    }
    return pdf.makeIndirectObject(font);
}

void add_font_to_page_resources(QPDFObjectHandle page, QPDFObjectHandle font) {
    // A shared or inherited dictionary is copied into the page, so the other pages
    // keep their own /Hlv.
    QPDFObjectHandle resources = page.getKey("/Resources");
    // Marks a dictionary found on an ancestor, where other pages under it may use it too.
    bool inherited = false;
    QPDFObjectHandle node = page;
    // The tree is climbed only while nothing is found, within the same depth bound as inherited.
    for (int depth = 0; resources.isNull() && depth < kMaxPageTreeDepth; ++depth) {
        node = node.getKey("/Parent");
        if (!node.isDictionary()) break;
        resources = node.getKey("/Resources");
        inherited = true;
    }
    // A direct dictionary that only this page holds is changed in place; an indirect or inherited
    // one is shallow-copied onto the page first, so the change stays on this page.
    if (resources.isDictionary() && (inherited || resources.isIndirect())) {
        resources = resources.shallowCopy();
        page.replaceKey("/Resources", resources);
    } else if (!resources.isDictionary()) {
        // A missing or non-dictionary /Resources is replaced by an empty dictionary on the page.
        resources = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Resources", resources);
    }
    QPDFObjectHandle fonts = resources.getKey("/Font");
    if (fonts.isDictionary()) {
        // An indirect /Font dictionary may be shared, so it is shallow-copied into these resources
        // before /Hlv is set.
        if (fonts.isIndirect()) {
            fonts = fonts.shallowCopy();
            resources.replaceKey("/Font", fonts);
        }
        // An existing /Hlv entry is overwritten.
        fonts.replaceKey("/Hlv", font);
        return;
    }
    fonts = QPDFObjectHandle::newDictionary();
    fonts.replaceKey("/Hlv", font);
    resources.replaceKey("/Font", fonts);
}

PageSpace get_page_space(QPDFObjectHandle page) {
    if (!page.isDictionary()) return {};
    std::optional<Box> media = box_of(inherited(page, "/MediaBox"));
    // No usable media box falls back to 612 by 792.
    const Box media_box = media.value_or(Box{0, 0, 612, 792});
    // A crop box reaches no further than the media box.
    Box visible = box_of(inherited(page, "/CropBox")).value_or(media_box);
    // e.g. media [0 0 612 792] and crop [-10 50 600 900] give a visible box of 0, 50, 600, 792.
    visible = {std::max(visible.left, media_box.left), std::max(visible.bottom, media_box.bottom),
               std::min(visible.right, media_box.right), std::min(visible.top, media_box.top)};
    // A crop box that leaves no area inside the media box is ignored, and the media box is used.
    if (visible.right <= visible.left || visible.top <= visible.bottom) visible = media_box;

    const double width = visible.right - visible.left, height = visible.top - visible.bottom;
    PageSpace space;
    // The matrix maps picture space, with its origin at the bottom-left and its width and height
    // as the image shows them, into user space; one or three turns swap width and height.
    switch (quarter_turns(inherited(page, "/Rotate"))) {
        case 1:  // a quarter turn clockwise: the picture's left edge is the box's bottom edge
            // e.g. visible box 0, 0, 612, 792 gives a 792 by 612 space, and a picture point (u, v)
            // maps to (612 − v, u).
            space = {height, width, {0, 1, -1, 0, visible.right, visible.bottom}};
            break;
        // A point (u, v) maps to (right − u, top − v).
        case 2: space = {width, height, {-1, 0, 0, -1, visible.right, visible.top}}; break;
        // A point (u, v) maps to (left + v, top − u).
        case 3: space = {height, width, {0, -1, 1, 0, visible.left, visible.top}}; break;
        default: space = {width, height, {1, 0, 0, 1, visible.left, visible.bottom}}; break;
    }
    return space;
}

std::string place_in_page_space(const std::string& layer, const PageSpace& space) {
    // The identity matrix, an unrotated box with its corner at the origin, leaves the layer
    // unwrapped.
    if (space.to_user_space == std::array<double, 6>{1, 0, 0, 1, 0, 0}) return layer;
    std::string matrix;
    for (double value : space.to_user_space) matrix += layer_number(value) + " ";
    // q and Q keep the cm from reaching any content drawn after the layer.
    return "q\n" + matrix + "cm\n" + layer + "Q\n";
}

void append_page_content(QPDF& pdf, QPDFObjectHandle page, const std::string& layer) {
    QPDFObjectHandle stream = QPDFObjectHandle::newStream(&pdf, layer);
    QPDFObjectHandle contents = page.getKey("/Contents");
    // An indirect /Contents may be shared with other pages, so it is never changed in place.
    if (contents.isIndirect()) {
        if (contents.isArray()) {
            // A shared array of streams: the page gets its own copy with the layer last.
            auto copy = contents.shallowCopy();
            copy.appendItem(stream);
            page.replaceKey("/Contents", copy);
        } else {
            // A single indirect stream is kept and followed by the layer in a new direct array.
            page.replaceKey("/Contents", QPDFObjectHandle::newArray({contents, stream}));
        }
    } else if (contents.isArray()) {
        // A direct array belongs to this page alone and takes the layer last in place.
        contents.appendItem(stream);
    } else {
        // A missing /Contents, or any other value, is replaced by the layer alone.
        page.replaceKey("/Contents", stream);
    }
}

}  // namespace zantrel::pdf::ocr

/*
 * Writes compact JSON text by hand. json_number and json_string render single values, and
 * JsonObjectWriter appends "key":value members to one growing string, opening the brace with the
 * first member and closing it in done. Strings are first made valid UTF-8 and then escaped byte by
 * byte, so the bytes of multibyte characters pass through unchanged.
 */
#include "wire/json_writer.h"

#include <cmath>
#include <cstdio>

#include "common/decimal_text.h"
#include "common/utf8.h"

namespace zantrel::wire {

// Infinity and NaN have no JSON form, so they become null rather than text a parser would reject.
std::string json_number(float value) { return std::isfinite(value) ? shortest_decimal(value) : "null"; }
std::string json_number(double value) { return std::isfinite(value) ? shortest_decimal(value) : "null"; }

std::string json_string(std::string_view text) {
    const std::string valid = utf8_or_replaced(text);
    std::string out;
    out.reserve(valid.size() + 2);
    out += '"';
    for (const char ch : valid) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", c);
                    out += escape;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

JsonObjectWriter& JsonObjectWriter::member(const char* key, const std::string& value_text) {
    // An empty text_ means no member yet, so the first member opens the object and each later one
    // is preceded by a comma.
    text_ += text_.empty() ? "{" : ",";
    text_ += json_string(key) + ":" + value_text;
    return *this;
}

JsonObjectWriter& JsonObjectWriter::text(const char* key, std::string_view value) {
    return member(key, json_string(value));
}
JsonObjectWriter& JsonObjectWriter::number(const char* key, std::uint32_t value) {
    return member(key, std::to_string(value));
}
JsonObjectWriter& JsonObjectWriter::number(const char* key, std::uint64_t value) {
    return member(key, std::to_string(value));
}
JsonObjectWriter& JsonObjectWriter::number(const char* key, float value) { return member(key, json_number(value)); }
JsonObjectWriter& JsonObjectWriter::number(const char* key, double value) { return member(key, json_number(value)); }
JsonObjectWriter& JsonObjectWriter::flag(const char* key, bool value) { return member(key, value ? "true" : "false"); }

// With no members added, text_ is still empty, so the result is the empty object.
std::string JsonObjectWriter::done() const { return text_.empty() ? "{}" : text_ + "}"; }

}  // namespace zantrel::wire

// The one writer of the records' JSON forms: compact objects whose members keep
// their declared order, numbers in their shortest decimal and strings that are
// always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zantrel::wire {

// A JSON number: the shortest decimal of the value's own width, or null when not finite.
std::string json_number(float value);
std::string json_number(double value);

// A JSON string literal: quotation mark, backslash and control characters
// escaped, everything else as UTF-8; each invalid UTF-8 sequence becomes U+FFFD.
std::string json_string(std::string_view text);

// Builds "{...}" member by member, in the order they are added, with no white space.
class JsonObjectWriter {
public:
    JsonObjectWriter& text(const char* key, std::string_view value);
    JsonObjectWriter& number(const char* key, std::uint32_t value);
    JsonObjectWriter& number(const char* key, std::uint64_t value);
    JsonObjectWriter& number(const char* key, float value);
    JsonObjectWriter& number(const char* key, double value);
    JsonObjectWriter& flag(const char* key, bool value);
    std::string done() const;

private:
    JsonObjectWriter& member(const char* key, const std::string& value_text);
    std::string text_;
};

}  // namespace zantrel::wire

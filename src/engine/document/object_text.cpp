/*
 * Turns document objects into message text: a name loses one leading slash and is made valid
 * UTF-8, and an object shows its number and generation in parentheses.
 */
#include "engine/document/object_text.h"

#include <string>

#include "common/utf8.h"

namespace zantrel::pdf {

std::string name_text(QPDFObjectHandle name) {
    std::string text = name.getName();
    // The emptiness check guards front(); an empty name stays empty, and only the first slash is
    // dropped.
    if (!text.empty() && text.front() == '/') text.erase(0, 1);
    return utf8_or_replaced(text);
}

std::string object_id_text(QPDFObjectHandle object) {
    const QPDFObjGen id = object.getObjGen();
    return "(" + std::to_string(id.getObj()) + ", " + std::to_string(id.getGen()) + ")";
}

}  // namespace zantrel::pdf

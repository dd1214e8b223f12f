// How objects of a document are named in messages: a name's text without its
// slash, and an indirect object's "(number, generation)".
#pragma once

#include <string>

#include <qpdf/QPDFObjectHandle.hh>

namespace zantrel::pdf {

// PDF name text without its slash, invalid UTF-8 replaced by U+FFFD.
std::string name_text(QPDFObjectHandle name);
// "(number, generation)" of an indirect object.
std::string object_id_text(QPDFObjectHandle object);

}  // namespace zantrel::pdf

// Text from outside (a peer's bytes) made safe to put in a log or on a
// terminal: control bytes, C1 controls and bytes that are not UTF-8 are
// shown as \xHH, so no escape sequence, carriage return or line break of a
// peer's reaches the reader's screen or splits a log line.  Printable
// ASCII and whole UTF-8 characters from U+00A0 up are kept as they are.
#ifndef VANTOR_COMMON_PRINTABLE_TEXT_H
#define VANTOR_COMMON_PRINTABLE_TEXT_H

#include <string>
#include <string_view>

namespace vantor::common {

std::string printable_text(std::string_view bytes);

}  // namespace vantor::common

#endif

// The host's own lines on standard error ("vantor: ..."), kept apart from
// the program's output: when the two share a terminal or a file, a host
// line mid-run starts on a fresh line, never inside a line the program is
// drawing (a progress bar), and on a terminal the program's line is drawn
// again below it.
#ifndef VANTOR_HOST_HOST_MESSAGES_H
#define VANTOR_HOST_HOST_MESSAGES_H

#include <string_view>

namespace vantor::pc {

// Writes "vantor: " `text` and a newline on standard error.
void host_message(std::string_view text);

}  // namespace vantor::pc

#endif

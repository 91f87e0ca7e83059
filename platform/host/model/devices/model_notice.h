// What the model has to tell the user while it runs, as a line of its own
// ("vantor: warning: ..."): where the line goes is the host's choice, so
// that it can keep it apart from the program's output.
#ifndef VANTOR_HOST_MODEL_NOTICE_H
#define VANTOR_HOST_MODEL_NOTICE_H

#include <string_view>

namespace vantor::pc {

using NoticeSink = void (*)(std::string_view text);

// nullptr (the start-up state): "vantor: " `text` and a newline straight
// onto standard error.  Outlives every reset.
void model_set_notice_sink(NoticeSink sink);
void model_notice(std::string_view text);

}  // namespace vantor::pc

#endif

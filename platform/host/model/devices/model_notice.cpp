/*
 * Routes each notice to the one installed sink, or else to standard error.
 */
#include "devices/model_notice.h"

#include <cstdio>
#include <string>

namespace vantor::pc {

namespace {

NoticeSink sink = nullptr;

}  // namespace

void model_set_notice_sink(NoticeSink new_sink) { sink = new_sink; }

void model_notice(std::string_view text) {
    if (sink != nullptr) {
        sink(text);
        return;
    }
    // A string_view need not end in a null, so the text is copied by length.
    const std::string line = "vantor: " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace vantor::pc

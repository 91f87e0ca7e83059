// The files a modem session leaves: the flash image (flash-out) and the
// session summary (summary), for whoever runs the modem.
#ifndef VANTOR_MODEM_MODEM_FILES_H
#define VANTOR_MODEM_MODEM_FILES_H

#include <string>
#include <vector>

#include "emulated_modem.h"

namespace vantor::modem {

// Writes the files the settings name, each whole or not at all: the flash
// durably, the summary plainly.  Every failure adds its own message to
// `errors` (one file failing does not stop the other); true when all went
// well.
bool modem_save_files(const EmulatedModem& modem, std::vector<std::string>& errors);

}  // namespace vantor::modem

#endif

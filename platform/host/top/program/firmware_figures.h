// The figures of the firmware this vantor runs on (the carried one, or the
// one given at run time), as --version and the run's first line show them:
// the sizes of both images, the CRC the code image is validated against,
// the loader's CRC and the flash check values of both phases.
#ifndef VANTOR_HOST_FIRMWARE_FIGURES_H
#define VANTOR_HOST_FIRMWARE_FIGURES_H

#include <string>

#include "common/firmware_report.h"

namespace vantor::pc {

common::FirmwareFigures firmware_figures_in_use();
// Lines ending in "\n".
std::string firmware_figures_text();

// The same figures on one line, without its end: "loader 9418 bytes, CRC
// 0x6BE1, flash check value 0xF533; code 386407 bytes in 7 blocks, ...".
std::string firmware_figures_line();

}  // namespace vantor::pc

#endif

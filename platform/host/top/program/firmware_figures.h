// The figures of the firmware this vantor carries, as --version shows them:
// the sizes of both images, the CRC the code image is validated against,
// the loader's CRC and the flash check values of both phases.
#ifndef VANTOR_HOST_FIRMWARE_FIGURES_H
#define VANTOR_HOST_FIRMWARE_FIGURES_H

#include <string>

#include "common/firmware_report.h"

namespace vantor::pc {

FirmwareFigures carried_firmware_figures();
// Lines ending in "\n".
std::string firmware_figures_text();

}  // namespace vantor::pc

#endif

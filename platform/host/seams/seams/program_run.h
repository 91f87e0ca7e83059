// What the host learns of the program and its run: the one place where the
// host reads the program's records and constants.  Above the seams the host
// sees the program only through these host values: the entries it runs,
// the port settings the run used, the status and the phase of the download,
// and the figures of the firmware in use.
#ifndef VANTOR_HOST_PROGRAM_RUN_H
#define VANTOR_HOST_PROGRAM_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "common/firmware_report.h"

namespace vantor::pc {

// The program's entries, as the program runner takes them: the whole
// program, and its usage text alone.
int16_t program_main(uint16_t count, const char* const* args);
int16_t program_usage_main(uint16_t count, const char* const* args);

// The serial port the run drove: the options' choice, else the defaults.
struct RunPortSettings {
    uint16_t base_address = 0;
    uint8_t irq = 0;
    uint8_t multiplier = 0;
    uint32_t bit_rate = 0;
};
RunPortSettings run_port_settings();

// The program's status: while it runs, how far it has come; after it, the
// code its exit code and final message say.
int run_status();
// An option the program does not know ended the run.
bool run_status_unknown_option(int status);
// The handshake got no answer it could use (failed, or the modem was not
// responding): the two failures whose cause the program cannot see.
bool run_status_no_answer(int status);
// The first line of the program's final message for `status`, without its
// indent: "ERROR(15) Handshake failed".
std::string run_status_message(int status);

// The handshake is complete (the modem has been told to erase its flash)
// or the download is further on: stopping now can leave the modem without
// firmware.
bool run_modem_at_stake();
// An image is on the line: the program's flow control is on for each
// image's stream and its verdict.
bool run_streaming_image();

// The argument the program's option pass stops at as unknown ("" when it
// stops at none).  The pass is asked again; the records the options set
// are put back as they were.
std::string run_unknown_argument(const std::vector<std::string>& args);

// The firmware the program carries or runs on.
common::FirmwareFigures run_firmware_figures();
uint32_t run_loader_bytes();
uint32_t run_code_bytes();

}  // namespace vantor::pc

#endif

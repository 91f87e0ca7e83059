#include "seams/program_run.h"

#include <cstdio>

#include "base/link_settings.h"
#include "base/run_state.h"
#include "base/status.h"
#include "payload/image.h"
#include "run/main_sequence.h"
#include "run/options.h"
#include "serial/serial_link.h"

namespace vantor::pc {

int16_t program_main(uint16_t count, const char* const* args) { return vantor_main(count, args); }

int16_t program_usage_main(uint16_t, const char* const*) {
    print_usage();
    return 0;
}

RunPortSettings run_port_settings() {
    RunPortSettings port;
    port.base_address = link_settings.base_address;
    port.irq = link_settings.irq;
    port.multiplier = link_settings.multiplier;
    port.bit_rate = static_cast<uint32_t>(link_settings.rate_hundreds) * 100;
    return port;
}

int run_status() { return run_state.status; }

bool run_status_unknown_option(int status) { return status == ST_UNKNOWN_OPTION; }

bool run_status_no_answer(int status) { return status == ST_HANDSHAKE_FAILED || status == ST_NOT_RESPONDING; }

std::string run_status_message(int status) {
    // The first line of the program's final message, as print_status
    // writes it, without its indent.
    std::string text = status_headline(static_cast<ModemStatus>(status));
    const size_t code_at = text.find("%02d");
    if (code_at != std::string::npos) {
        char code[8];
        std::snprintf(code, sizeof code, "%02d", status);
        text.replace(code_at, 4, code);
    }
    const size_t first = text.find_first_not_of(' ');
    const size_t end = text.find('\n');
    return first == std::string::npos ? "" : text.substr(first, end == std::string::npos ? end : end - first);
}

bool run_modem_at_stake() {
    const int16_t status = run_state.status;
    return status == ST_HANDSHAKE_COMPLETE || status == ST_ERASING_FLASH || status == ST_ERASURE_COMPLETE ||
           run_streaming_image();
}

bool run_streaming_image() { return serial_link.flow_control_active != 0; }

std::string run_unknown_argument(const std::vector<std::string>& args) {
    // Every argument before the unknown one was taken without a word (the
    // pass stops at /? and the credits), and what the options set is put
    // back.
    const LinkSettings link = link_settings;
    const RunState run = run_state;
    std::string found;
    for (const std::string& argument : args) {
        const ModemStatus result = parse_option(argument.c_str());
        if (result == ST_UNKNOWN_OPTION) found = argument;
        if (result != ST_CONTINUE) break;
    }
    link_settings = link;
    run_state = run;
    return found;
}

common::FirmwareFigures run_firmware_figures() {
    common::FirmwareFigures figures;
    figures.loader_bytes = run_loader_bytes();
    figures.code_bytes = run_code_bytes();
    figures.code_blocks = CODE_BLOCK_COUNT;
    figures.loader_crc = EXPECTED_LOADER_CRC;
    figures.code_crc = EXPECTED_IMAGE_CRC;
    figures.loader_flash_check = LOADER_FLASH_CHECK;
    figures.code_flash_check = CODE_FLASH_CHECK;
    return figures;
}

uint32_t run_loader_bytes() { return LOADER_IMAGE_LENGTH; }

uint32_t run_code_bytes() {
    uint32_t total = 0;
    for (uint16_t block = 0; block < CODE_BLOCK_COUNT; ++block) total += CODE_IMAGE[block].length;
    return total;
}

}  // namespace vantor::pc

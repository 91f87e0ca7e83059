// The option pass over any argument list: the input split at its zero
// bytes into arguments, handed to parse_option in order until one stops the
// pass, as the main sequence does.  Whatever the arguments, the pass must
// not crash or do anything undefined, must end with a status of the option
// table, and must leave the link settings within the values the options
// can give (a COM port of the table or a custom one, an IRQ the table
// allows, a bit rate of the table, a multiplier of 1 to 8).
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "base/console.h"
#include "base/link_settings.h"
#include "run/options.h"
#include "base/run_state.h"
#include "base/status.h"
#include "download_bench.h"
#include "program_records.h"
#include "program/test_hooks.h"

using namespace vantor::pc;

namespace {

constexpr size_t MAX_ARGUMENTS = 64;

int16_t option_pass(uint16_t count, const char* const* args) {
    console_start();
    for (uint16_t i = 0; i < count && run_state.status == ST_CONTINUE; ++i) run_state.status = parse_option(args[i]);
    return run_state.status;
}

bool status_of_the_option_table(int16_t status) {
    return status == ST_CONTINUE || status == ST_STOP_OK || (status >= ST_UNKNOWN_OPTION && status <= ST_SYNTAX_I);
}

bool irq_allowed(uint8_t irq) { return irq == 2 || irq == 3 || irq == 4 || irq == 5 || irq == 7; }

bool rate_of_the_table(uint16_t hundreds, uint8_t divisor) {
    for (const RateKey& key : RATE_KEYS)
        if (key.rate_hundreds == hundreds && key.divisor == divisor) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool machine_ready = [] {
        program_machine_reset(test_machine_settings());
        dos_stdout_capture(false);
        keys_end();
        return true;
    }();
    (void)machine_ready;

    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            if (args.size() == MAX_ARGUMENTS) break;
            args.emplace_back();
        } else {
            args.back().push_back(static_cast<char>(data[i]));
        }
    }
    if (size == 0) args.clear();

    reset_program_records();
    dos_stdout_clear_capture();
    const ProgramOutcome outcome = dos_run_program(option_pass, args, 60 * NANOSECONDS_PER_SECOND);

    fuzz_check(!outcome.timed_out, "the option pass did not end");
    fuzz_check(status_of_the_option_table(run_state.status),
               "status " + std::to_string(run_state.status) + " is no result of the option table");
    const LinkSettings& s = link_settings;
    fuzz_check((s.com_port >= 1 && s.com_port <= 4) || s.com_port == COM_CUSTOM,
               "COM port " + std::to_string(s.com_port));
    fuzz_check(irq_allowed(s.irq), "IRQ " + std::to_string(s.irq));
    fuzz_check(rate_of_the_table(s.rate_hundreds, s.divisor),
               "bit rate " + std::to_string(s.rate_hundreds) + "00 with divisor " + std::to_string(s.divisor));
    fuzz_check(s.multiplier >= 1 && s.multiplier <= 8, "multiplier " + std::to_string(s.multiplier));
    fuzz_check(run_state.verbose <= 1 && run_state.skip_prompt <= 1, "a switch that is neither on nor off");
    return 0;
}

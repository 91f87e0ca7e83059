#include "run/main_sequence.h"

#include "payload/image.h"
#include "payload/image_crc.h"
#include "run/confirm.h"
#include "base/console.h"
#include "run/credits.h"
#include "run/download_stage.h"
#include "base/dos_services.h"
#include "run/exit_code.h"
#include "run/options.h"
#include "base/run_state.h"
#include "base/status.h"

namespace {

enum { VERSION_MAJOR = 1, VERSION_MINOR = 8 };

const char BANNER_LINE[] =
    "\nMORVEN v3.04 18/11/98, Chile, Valdivia, Ines Arbeloa (ines@joxtel.example)";

// Arguments left to right; the first result other than ST_CONTINUE stops
// the pass and the arguments after it are never looked at.
void run_option_pass(uint16_t count, const char* const* args) {
    for (uint16_t i = 0; i < count && run_state.status == ST_CONTINUE; ++i) {
        run_state.status = parse_option(args[i]);
    }
}

void show_banner(void) {
    console_write_line(BANNER_LINE);
    console_write_formatted("Joxtel Modem Software Downloader     Version %1d.%1d\n",
                            VERSION_MAJOR, VERSION_MINOR);
    console_write_line(RIGHTS_NOTICE);
    console_write_line("Validation sequence started...");
}

// Both images are checked before anything is installed or sent: a damaged
// code image must never reach the modem, and a damaged loader would be
// noticed only after the modem had already erased its flash.
bool images_intact(void) {
    bool code_ok = code_image_crc() == EXPECTED_IMAGE_CRC;
    bool loader_ok = loader_image_crc() == EXPECTED_LOADER_CRC;
    return code_ok && loader_ok;
}

bool verbose_and_continuing(void) {
    return run_state.verbose && run_state.status == ST_CONTINUE;
}

// The single report of the run; Ctrl-Break checking goes back on whatever
// it was before the run.
int16_t end_run(void) {
    print_status(run_state.status);
    dos_set_break_checking(1);
    return exit_code_for(run_state.status);
}

}  // namespace

int on_ctrl_break(void) {
    // Ctrl-C and Ctrl-Break never end the run: drop whatever keys are
    // waiting and carry on.
    while (console_key_waiting()) {
        console_read_key();
    }
    return 1;
}

int16_t vantor_main(uint16_t count, const char* const* args) {
    console_start();
    dos_set_break_checking(0);
    dos_set_break_handler(on_ctrl_break);

    run_option_pass(count, args);

    if (verbose_and_continuing()) {
        show_banner();
    }

    // Validation runs whatever the options did, even after /? or an error.
    if (!images_intact()) {
        run_state.status = ST_CODE_CORRUPTED;
        return end_run();
    }
    if (verbose_and_continuing()) {
        console_write_line("Validation sequence passed!");
    }
    if (run_state.status != ST_CONTINUE) {
        return end_run();
    }

    if (!run_state.verbose || run_state.skip_prompt) {
        run_state.status = ST_LOOKING_FOR_MODEM;
    } else {
        run_state.status = confirm_settings();
    }
    if (run_state.status != ST_LOOKING_FOR_MODEM) {
        return end_run();
    }

    run_download_stage();
    return end_run();
}

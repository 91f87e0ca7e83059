/*
 * Brings the parts of the model's DOS to their starting state in one call and hands the current
 * directory to the text file code.
 */
#include "dos/dos.h"

#include <utility>

#include "bios/text_files.h"
#include "bios/video.h"
#include "machine/machine.h"
#include "dos/critical_error.h"
#include "dos/ctrl_break.h"
#include "dos/key_input.h"
#include "dos/program_end.h"
#include "dos/standard_output.h"

namespace vantor::pc {

void dos_host_reset() {
    // The code page form is read here, so a later change to the settings needs another reset.
    dos_stdout_reset(machine_settings().cp437);
    dos_break_reset();
    dos_keys_reset();
    video_reset();
    dos_critical_reset();
    dos_set_program_running(false);
    text_files_reset();
}

void dos_set_current_directory(std::string directory) { text_files_set_directory(std::move(directory)); }

}  // namespace vantor::pc

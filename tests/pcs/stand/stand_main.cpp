// The stand's run: the scenario read from the disk, the DOS vectors set,
// the program loaded and started, and afterwards the machine compared with
// what it was before the program started.  The program's return code ends
// QEMU through the debug-exit port.
#include "disk.h"
#include "dos_service.h"
#include "exe_loader.h"
#include "far.h"
#include "files.h"
#include "machine_state.h"
#include "report.h"
#include "resident_device.h"
#include "stand.h"
#include "trials.h"

namespace {

MachineState before;
MachineState at_end;  // as the program left it, before DOS's own restoring
MachineState after;

void install_dos_vectors() {
    interrupts_off();
    vector_set(VECTOR_PROGRAM_END, stand_entry_vector(stand_int20_entry));
    vector_set(VECTOR_DOS, stand_entry_vector(stand_int21_entry));
    vector_set(VECTOR_TERMINATE_ADDRESS, stand_entry_vector(stand_int20_entry));
    vector_set(VECTOR_CTRL_BREAK, stand_entry_vector(stand_int23_entry));
    vector_set(VECTOR_CRITICAL_ERROR, stand_entry_vector(stand_int24_entry));
    interrupts_on();
}

// DOS puts back INT 22h, 23h and 24h from the PSP when a program ends.
void restore_vectors_from_psp(uint16_t psp) {
    interrupts_off();
    vector_set(VECTOR_TERMINATE_ADDRESS, far_read32(psp, 0x0A));
    vector_set(VECTOR_CTRL_BREAK, far_read32(psp, 0x0E));
    vector_set(VECTOR_CRITICAL_ERROR, far_read32(psp, 0x12));
    interrupts_on();
}

void report_loaded(const LoadedProgram& program) {
    const StandTable& table = files_table();
    report_text("stand: loaded ");
    report_text(table.files[table.program_file].name);
    report_text(", ");
    report_decimal(program.image_bytes);
    report_text(" bytes of load image, PSP at ");
    report_hex16(program.psp);
    report_text(", command tail \"");
    for (uint8_t i = 0; i < table.command_tail_length; ++i) {
        char c[2] = {table.command_tail[i], '\0'};
        report_text(c);
    }
    report_text("\"");
    report_end_line();
}

void report_resident(bool arrived) {
    report_text(arrived ? "stand: resident device " : "stand: difference: resident device ");
    resident_describe();
    report_text(arrived ? ": its interrupt arrives" : ": its interrupt no longer arrives");
    report_end_line();
}

}  // namespace

extern "C" void stand_main(uint32_t boot_drive) {
    report_start();
    report_line("started");
    disk_start((uint8_t)boot_drive);
    files_load();
    install_dos_vectors();
    resident_install();
    if (resident_present() && !resident_probe()) {
        report_failure("the resident device's interrupt does not arrive even before the program runs");
    }
    LoadedProgram program = exe_load();
    report_loaded(program);
    trials_prepare();

    machine_state_read(&before);
    uint8_t code = stand_run_program(program.cs, program.ip, program.ss, program.sp, program.psp);
    machine_state_read(&at_end);
    restore_vectors_from_psp(program.psp);
    machine_state_read(&after);

    report_text("stand: the program ended with return code ");
    report_decimal(code);
    report_end_line();
    uint16_t differences = machine_state_compare(before, after);
    // INT 22h to 24h as the program left them: DOS puts them back from the
    // PSP, but a program that ends with its own handler there has left
    // it to DOS on a path it did not mean to take.
    differences += machine_state_compare_dos_vectors(before, at_end);
    differences += trials_report();
    if (resident_present()) {
        bool arrived = resident_probe();
        report_resident(arrived);
        differences += arrived ? 0 : 1;
    }
    if (dos_unsupported_calls() != 0) {
        report_text("stand: calls the stand does not provide: ");
        report_decimal(dos_unsupported_calls());
        report_end_line();
    }
    report_text("stand: end, ");
    report_decimal(differences);
    report_text(differences == 1 ? " difference" : " differences");
    report_end_line();
    stand_exit(code);
}

/*
 * Turns a StandRun into a disk image and an emulator command line, runs the emulator as a child
 * process, and turns the files it leaves into a StandResult. The steps share one temporary
 * directory: stand_run fills it before the launch, the emulator writes its report, output and log
 * there, and stand_run reads them back before the directory goes. read_report then decides from
 * the report's text, checked against the time limit and QEMU's exit status, whether the run counts
 * as finished. Exceptions from preparing or launching a run end up in the result's problem text,
 * so a caller has to look at finished or problem.
 */
#include "stand_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "child_process.h"
#include "scratch_folder.h"

namespace pcs {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Names inside the run's own directory. The code that builds the emulator's arguments and the code
// that reads the results back must use the same ones.
const char* const DISK_FILE = "disk.img";
const char* const OUTPUT_FILE = "stdout.txt";
const char* const REPORT_FILE = "report.txt";
const char* const LOG_FILE = "emulator.log";
const char* const BOCHS_CONFIG_FILE = "bochsrc";
const char* const BOCHS_COMMANDS_FILE = "bochs-commands";
const char* const BOCHS_LOG_FILE = "bochs.log";
// This one is a name on the DOS disk, not on the host: redirected input travels as an ordinary
// file of the image.
const char* const STANDARD_INPUT_NAME = "STDIN.TXT";

// The ISA debug-exit device: a write of v to its port ends QEMU with the
// exit status (v << 1) | 1, so status 0 means QEMU ended some other way.
const char* const DEBUG_EXIT_DEVICE = "isa-debug-exit,iobase=0xf4,iosize=0x04";

// The prefix, eight digits of a 32-bit value and the terminator take 11 of the 16 bytes.
std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// Rounds the length up to a whole number of sectors with zero bytes. With 512-byte sectors, 513
// bytes become 1024, while 512 stay 512 and an empty string stays empty.
void pad_to_sector(std::string& bytes) {
    bytes.resize((bytes.size() + STAND_SECTOR_BYTES - 1) / STAND_SECTOR_BYTES * STAND_SECTOR_BYTES, '\0');
}

// The length must stay below the field's size so that at least one zero byte ends the name. Only
// the length is checked here, not the 8.3 form.
void copy_name(char (&into)[STAND_NAME_BYTES], const std::string& name) {
    if (name.empty() || name.size() >= STAND_NAME_BYTES) {
        throw std::invalid_argument("not an 8.3 file name: '" + name + "'");
    }
    // Clears the whole field first, so a short name is followed by zeros to the end.
    std::memset(into, 0, sizeof into);
    std::memcpy(into, name.data(), name.size());
}

// The name must end in XXXXXX: mkdtemp overwrites those letters in place with a unique suffix, so
// the pattern holds the real path afterwards. That uniqueness keeps parallel runs apart.
fs::path make_run_directory(const char* name) {
    std::string pattern = (fs::temp_directory_path() / name).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "creating a directory for the stand's run");
    }
    return fs::path(pattern);
}

std::string serial_device(const std::string& chardev, const IsaUart& uart) {
    return "isa-serial,chardev=" + chardev + ",iobase=" + hex(uart.base) + ",irq=" + std::to_string(uart.irq);
}

// The report's lines of one kind ("stand: difference: ..."), without the prefix.
std::vector<std::string> lines_starting(const std::string& report, const std::string& prefix) {
    // The prefix counts only at the start of a line, and the lines keep the report's order. An
    // empty prefix matches every line, which stand_run uses to split Bochs's log.
    std::vector<std::string> found;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line.substr(prefix.size()));
        }
    }
    return found;
}

// The leading newline ties the match to the start of a line. report_complete skips it with + 1 and
// looks for the rest.
const char* const REPORT_ENDED = "\nstand: end, ";
const char* const REPORT_FAILURE = "stand failure: ";

// Expects result.report, timed_out and exit_status to be filled in already. It sets either problem
// or finished, never both.
void read_report(StandMachine machine, StandResult& result) {
    const std::string ended = "stand: the program ended with return code ";
    size_t at = result.report.find(ended);
    if (at != std::string::npos) {
        // atoi stops at the first character that is no digit. Without this line in the report
        // return_code keeps its -1, which the checks below take as a run cut short.
        result.return_code = std::atoi(result.report.c_str() + at + ended.size());
    }
    result.differences = lines_starting(result.report, "stand: difference: ");
    result.notes = lines_starting(result.report, "stand: note: ");
    result.unsupported_calls = lines_starting(result.report, "stand: unsupported: ");
    const bool ended_run = result.report.find(REPORT_ENDED) != std::string::npos;
    const std::vector<std::string> failures = lines_starting(result.report, REPORT_FAILURE);
    // The order matters: the stand's own failure explains more than the time-out or the short
    // report that may come with it, so it is tested first. A time-out in turn comes before the
    // incomplete report it usually causes.
    if (!failures.empty()) {
        result.problem = "the stand failed: " + failures.front();
    } else if (result.timed_out) {
        result.problem = std::string(machine_name(machine)) + " was stopped at the time limit";
    } else if (!ended_run || result.return_code < 0) {
        result.problem = "the stand's report ends before the run did";
    } else if (machine == StandMachine::qemu && result.exit_status != ((result.return_code << 1) | 1) % 256) {
        // An exit status has eight bits, so one of the return code's is lost: 200 gives (400 | 1)
        // % 256 = 145, and so does 72. The status can therefore only confirm the code read from
        // the report, not replace it. Bochs is left out, as it is normally killed and has no such
        // status.
        result.problem = "QEMU's exit status " + std::to_string(result.exit_status) +
                         " does not carry the return code " + std::to_string(result.return_code);
    } else {
        result.finished = true;
    }
}

// Whether the report holds its last line (the run's end, or the stand's
// failure) in full.
bool report_complete(const fs::path& report) {
    // The file is read while the emulator may still be writing it. A last line without its newline
    // is still on its way, so the answer is no until the next poll.
    const std::string text = read_whole(report);
    for (const char* last : {REPORT_ENDED + 1, REPORT_FAILURE}) {
        const size_t at = text.find(last);
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Runs the emulator with its standard output and error to files; its exit
// status, or -1 when it was killed.  With `ended_by_report` it is killed
// by its process id as soon as the report is complete (Bochs, which has
// no exit device), else only at the deadline.
int run_emulator(const std::vector<std::string>& arguments, const fs::path& out, const fs::path& log,
                 std::chrono::seconds limit, const fs::path* ended_by_report, bool& timed_out) {
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0 || err_fd < 0) {
        // Kept before the close calls, which may overwrite errno.
        const int e = errno;
        if (out_fd >= 0) close(out_fd);
        if (err_fd >= 0) close(err_fd);
        throw std::system_error(e, std::generic_category(), "writing " + log.string());
    }
    // A test process that dies (a ctest time-out) takes the emulator with it.
    ChildLaunch launch;
    launch.argv = arguments;
    launch.stdout_fd = out_fd;
    launch.stderr_fd = err_fd;
    std::string error;
    const pid_t pid = launch_child(launch, error);
    // The parent's copies are of no use once the child has been launched, and they are closed
    // before the check of pid so that a failed launch leaks neither.
    close(out_fd);
    close(err_fd);
    if (pid < 0) {
        throw std::runtime_error("starting " + arguments[0] + ": " + error);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        // With a report to watch, the wait is cut into steps of 100 ms so that the file is looked
        // at between them. Without one, a single wait spans the whole limit and returns early when
        // the child ends.
        const auto step = ended_by_report ? std::chrono::milliseconds(100) : std::chrono::milliseconds(limit);
        const std::optional<ChildEnd> end = wait_child(pid, step);
        if (end) {
            return end->exited ? end->code : -1;
        }
        // Tested before the deadline, so a report that became complete during the last step still
        // counts as a finished run and not as a time-out.
        if (ended_by_report && report_complete(*ended_by_report)) {
            end_child(pid, SIGKILL);
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            end_child(pid, SIGKILL);
            timed_out = true;
            return -1;
        }
    }
}

std::vector<std::string> qemu_arguments(const StandRun& run, const fs::path& directory) {
    std::vector<std::string> a = {
        VANTOR_QEMU_EXECUTABLE,
        // An ISA AT: both 8259s, edge-triggered lines, and no PCI or ACPI
        // device that could take a line such as IRQ 9 for itself.
        "-machine", "isapc", "-accel", "tcg", "-m", "16",
        "-nodefaults", "-vga", "std", "-display", "none", "-monitor", "none", "-no-reboot",
        "-drive", "file=" + (directory / DISK_FILE).string() + ",format=raw,if=ide,index=0",
        "-boot", "c",
        "-debugcon", "file:" + (directory / OUTPUT_FILE).string(),
        "-device", DEBUG_EXIT_DEVICE,
        "-chardev", "file,id=report,path=" + (directory / REPORT_FILE).string(),
        "-device", serial_device("report", IsaUart{0x3F8, 4}),
    };
    // Either way the UART itself exists at its base and IRQ. Without a port the null back end
    // drops what the program sends and delivers nothing.
    if (run.modem_tcp_port) {
        a.insert(a.end(), {"-chardev", "socket,id=modem,host=127.0.0.1,port=" +
                                           std::to_string(*run.modem_tcp_port) + ",nodelay=on"});
    } else {
        a.insert(a.end(), {"-chardev", "null,id=modem"});
    }
    a.insert(a.end(), {"-device", serial_device("modem", run.modem_uart)});
    // The resident device needs a real UART on its line too, though nothing is connected to its
    // far end.
    if (run.resident) {
        a.insert(a.end(), {"-chardev", "null,id=resident", "-device", serial_device("resident", *run.resident)});
    }
    return a;
}

// Bochs's serial ports are fixed: COM1 to COM4 at the usual bases, on IRQ
// 4, 3, 4 and 3.  COM1 carries the report.
int bochs_com_number(const IsaUart& uart) {
    // The search starts at index 1 because COM1 is taken by the report: 2F8h on IRQ 3 gives 2,
    // while 3F8h on IRQ 4 gives 0, as does any pair not in the table. Base and IRQ must both
    // match.
    const IsaUart ports[] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 4}, {0x2E8, 3}};
    for (int i = 1; i < 4; ++i) {
        if (ports[i].base == uart.base && ports[i].irq == uart.irq) return i + 1;
    }
    return 0;
}

// Bochs writes port E9h's bytes to its standard output, after its banner
// and the debugger's first lines ("Next at t=0", then the first
// instruction, "(0) [...] f000:fff0 ..."): the program's output is what
// follows that line.
bool take_bochs_output(std::string& output) {
    // The second search starts one past the newline that begins the match, so it finds the end of
    // the instruction's line and not that same newline. If either is missing, the output is left
    // as it was.
    const size_t first = output.find("\n(0) [");
    const size_t end = first == std::string::npos ? first : output.find('\n', first + 1);
    if (end == std::string::npos) return false;
    output.erase(0, end + 1);
    return true;
}

}  // namespace


std::string bochs_configuration(const StandRun& run, const fs::path& directory) {
    std::ostringstream c;
    c << "megs: 16\n"
      << "romimage: file=" << VANTOR_BOCHS_BIOS << "\n"
      << "vgaromimage: file=" << VANTOR_BOCHS_VGA_BIOS << "\n"
      << "ata0-master: type=disk, path=" << (directory / DISK_FILE).string() << ", mode=flat\n"
      << "boot: disk\n"
      // Debian's Bochs has no display-less GUI; this one listens for a
      // viewer (on a free port from 5900 up) without waiting for one.
      << "display_library: rfb, options=\"timeout=0\"\n"
      << "cpu: ips=" << run.bochs_instructions_per_second << "\n"
      << "clock: sync=slowdown\n"
      << "port_e9_hack: enabled=1\n"
      << "sound: driver=dummy\n"
      << "speaker: enabled=0\n"
      << "com1: enabled=1, mode=file, dev=" << (directory / REPORT_FILE).string() << "\n";
    // The socket modes do not set TCP_NODELAY and hand bytes over in
    // bunches; a terminal on the modem's pty keeps the line's pace.
    const int com = bochs_com_number(run.modem_uart);
    // The number is 0 for a UART Bochs cannot place, which would name a port "com0". stand_run
    // rules that out by calling stand_machine_cannot first; other callers must do the same.
    if (run.modem_pty) {
        c << "com" << com << ": enabled=1, mode=term, dev=" << *run.modem_pty << "\n";
    } else {
        c << "com" << com << ": enabled=1, mode=null\n";
    }
    if (run.resident) {
        c << "com" << bochs_com_number(*run.resident) << ": enabled=1, mode=null\n";
    }
    c << "log: " << (directory / BOCHS_LOG_FILE).string() << "\n"
      << "panic: action=fatal\n"
      << "error: action=report\n"
      << "info: action=ignore\n"
      << (run.bochs_serial_trace ? "debug: action=ignore, serial=report\n" : "debug: action=ignore\n");
    return c.str();
}

std::vector<std::string> bochs_arguments(const fs::path& directory) {
    // Its internal debugger is built in and stops before the first
    // instruction until told to continue.
    return {VANTOR_BOCHS_EXECUTABLE, "-q", "-f", (directory / BOCHS_CONFIG_FILE).string(),
            "-rc", (directory / BOCHS_COMMANDS_FILE).string()};
}

// The single command "c" tells the debugger to continue. Without it the PC would stay stopped
// before its first instruction.
void write_bochs_commands(const fs::path& directory) { write_whole(directory / BOCHS_COMMANDS_FILE, "c\n"); }

const char* machine_name(StandMachine machine) { return machine == StandMachine::qemu ? "QEMU" : "Bochs"; }

std::string stand_machine_cannot(StandMachine machine, const StandRun& run) {
    if (machine == StandMachine::bochs) {
        if (bochs_com_number(run.modem_uart) == 0 || (run.resident && bochs_com_number(*run.resident) == 0)) {
            return "Bochs's serial ports are COM2 to COM4 at their own bases and IRQs (COM1 carries the "
                   "stand's report); no UART can be put on another line";
        }
    }
    // QEMU has no such limit here, since serial_device passes it any base and IRQ.
    return {};
}

// Builds the image in the order the sectors lie on the disk: boot sector, loader, table, then the
// files. Bad input throws, and stand_run turns that into the result's problem.
std::string stand_disk_image(const StandRun& run) {
    std::string image = read_whole(STAND_BOOT_SECTOR);
    if (image.size() != STAND_SECTOR_BYTES) {
        throw std::runtime_error(std::string("the stand's boot sector is missing: ") + STAND_BOOT_SECTOR);
    }
    std::string loader = read_whole(STAND_LOADER);
    if (loader.empty() || loader.size() > STAND_LOADER_SECTORS * STAND_SECTOR_BYTES) {
        throw std::runtime_error(std::string("the stand's loader is missing or too large: ") + STAND_LOADER);
    }
    // The loader always fills its full share of sectors, so the table's place does not depend on
    // the loader's real size.
    loader.resize(STAND_LOADER_SECTORS * STAND_SECTOR_BYTES, '\0');
    image += loader;

    // Positions in this list are the file numbers used in the table: the program must stay at 0,
    // and redirected input is added last so that its number is size - 1.
    std::vector<DosFile> files = {{support::dos_name(run.program), read_whole(run.program)}};
    if (files[0].contents.empty()) {
        throw std::runtime_error("the program is missing: " + run.program.string());
    }
    files.insert(files.end(), run.files.begin(), run.files.end());
    if (run.standard_input) {
        files.push_back({STANDARD_INPUT_NAME, *run.standard_input});
    }
    if (files.size() > STAND_MAX_FILES) {
        throw std::invalid_argument("the stand takes at most " + std::to_string(STAND_MAX_FILES) + " files");
    }
    // The 1 is for the blank put before the arguments further down: 125 characters just fit, 126
    // are refused. The check also keeps the tail's length within its one-byte field.
    if (run.arguments.size() + 1 > 126) {
        throw std::invalid_argument("the command tail is longer than DOS's 126 characters");
    }

    StandTable table{};
    std::memcpy(table.magic, STAND_MAGIC, sizeof table.magic);
    table.file_count = static_cast<uint8_t>(files.size());
    table.program_file = 0;
    table.standard_input_file = run.standard_input ? static_cast<uint8_t>(files.size() - 1) : static_cast<uint8_t>(STAND_NO_FILE);
    // DOS's tail keeps the blank between the program's name and its arguments.
    const std::string tail = run.arguments.empty() ? "" : " " + run.arguments;
    table.command_tail_length = static_cast<uint8_t>(tail.size());
    std::memcpy(table.command_tail, tail.data(), tail.size());
    // The second watched address stays zero when there is no resident device, as the table starts
    // out zeroed.
    table.watched_uarts[0] = run.modem_uart.base;
    if (run.resident) {
        table.watched_uarts[1] = run.resident->base;
        table.resident.uart_base = run.resident->base;
        table.resident.irq = static_cast<uint8_t>(run.resident->irq);
    }
    table.start = run.start;
    table.trials.spurious_irq7 = run.spurious_irq7 ? 1 : 0;
    // The "no file" number has to be set explicitly, because 0 would mean the program's own file.
    // It also shows after the search whether a name matched.
    table.trials.critical_error_file = STAND_NO_FILE;
    if (run.critical_error) {
        for (size_t i = 0; i < files.size(); ++i) {
            // The comparison is exact, including case, and covers the program and STDIN.TXT as
            // well. Should two files share a name, the later one is taken.
            if (files[i].name == run.critical_error->file) table.trials.critical_error_file = static_cast<uint8_t>(i);
        }
        if (table.trials.critical_error_file == STAND_NO_FILE) {
            throw std::invalid_argument("the critical error's file is not on the disk: " + run.critical_error->file);
        }
        table.trials.critical_error_ah = run.critical_error->allowed;
        table.trials.critical_error_code = CRITICAL_DRIVE_NOT_READY;
    }
    std::string data;
    // File numbers start at the sector after the table. They agree with the image only while the
    // table directly follows the loader's sectors, as it is appended below.
    uint32_t sector = STAND_TABLE_SECTOR + 1;
    for (size_t i = 0; i < files.size(); ++i) {
        copy_name(table.files[i].name, files[i].name);
        // The division is exact because data is padded after each file. With 512-byte sectors, a
        // first file of 1000 bytes takes two, so the next begins at sector + 2. An empty file
        // takes none and shares its first sector with the next.
        table.files[i].first_sector = sector + static_cast<uint32_t>(data.size() / STAND_SECTOR_BYTES);
        table.files[i].bytes = static_cast<uint32_t>(files[i].contents.size());
        data += files[i].contents;
        pad_to_sector(data);
    }
    // The table goes to the disk as its raw bytes, so the struct's layout is the format the stand
    // reads. It has to fit in one sector, which the resize fills up with zeros.
    std::string table_sector(reinterpret_cast<const char*>(&table), sizeof table);
    table_sector.resize(STAND_SECTOR_BYTES, '\0');
    image += table_sector;
    image += data;
    // Whole mebibytes, so that the BIOS's idea of the disk's geometry
    // covers every sector.
    image.resize((image.size() + 0xFFFFF) / 0x100000 * 0x100000, '\0');
    return image;
}

StandResult stand_run(const StandRun& run) {
    StandResult result;
    const std::string cannot = stand_machine_cannot(run.machine, run);
    // Checked before anything is created, so a refused run leaves no directory behind.
    if (!cannot.empty()) {
        result.problem = cannot;
        return result;
    }
    const bool bochs = run.machine == StandMachine::bochs;
    fs::path directory;
    std::vector<std::string> arguments;
    try {
        directory = make_run_directory(bochs ? "vantor-bochs-XXXXXX" : "vantor-qemu-XXXXXX");
        // Everything the emulator opens at its start must be written before the launch, the image
        // here and Bochs's two files below.
        write_whole(directory / DISK_FILE, stand_disk_image(run));
        if (bochs) {
            write_whole(directory / BOCHS_CONFIG_FILE, bochs_configuration(run, directory));
            write_bochs_commands(directory);
            arguments = bochs_arguments(directory);
        } else {
            arguments = qemu_arguments(run, directory);
        }
    } catch (const std::exception& e) {
        result.problem = e.what();
        return result;
    }
    bool timed_out = false;
    const fs::path report = directory / REPORT_FILE;
    // QEMU writes the debug console to its file; Bochs to its standard output.
    const fs::path standard_output = directory / (bochs ? "bochs-stdout.txt" : "qemu-stdout.txt");
    try {
        // Only Bochs gets the report's path, which makes run_emulator poll it and kill the
        // process. QEMU ends by itself and needs its exit status kept.
        result.exit_status = run_emulator(arguments, standard_output, directory / LOG_FILE, run.time_limit,
                                          bochs ? &report : nullptr, timed_out);
    } catch (const std::exception& e) {
        // No return here: the code below still collects what files there are, completes the
        // message and removes the directory.
        result.problem = e.what();
    }
    result.timed_out = timed_out;
    result.output = read_whole(bochs ? standard_output : directory / OUTPUT_FILE);
    result.report = read_whole(report);
    result.emulator_log = read_whole(directory / LOG_FILE);
    if (bochs) {
        // With panics set to end Bochs, this log is where the reason for an early end is likely to
        // stand, so it is added to the messages shown with a failed run.
        const std::string log = read_whole(directory / BOCHS_LOG_FILE);
        // Its log proper, without the lines of what it found and loaded.
        for (const std::string& line : lines_starting(log, "")) {
            if (line.find("i[") == std::string::npos) result.emulator_log += line + "\n";
        }
    }
    // Only an emulator that never ran leaves no report (QEMU's 127 is also
    // what a return code of 63 makes).
    result.started = result.problem.empty() && !result.report.empty();
    // An emulator that ran but left an empty report has set no problem text, so its own messages
    // are added to say why.
    if (!result.started) {
        result.problem = std::string(machine_name(run.machine)) + " could not be run: " + result.problem +
                         result.emulator_log;
    } else {
        read_report(run.machine, result);
        // take_bochs_output stands before the test of problem so that the debugger's lines are
        // removed from the output even when the run already has a problem. An earlier problem text
        // is kept.
        if (bochs && !take_bochs_output(result.output) && result.problem.empty()) {
            result.problem = "Bochs's standard output lacks the debugger's first lines";
            // read_report may have set this to true just before.
            result.finished = false;
        }
    }
    // The variable's mere presence keeps the directory, even with an empty value.
    if (std::getenv("VANTOR_KEEP_STAND_DIRS") == nullptr) {
        std::error_code ignored;
        // The error code overload keeps a failed clean-up from throwing and losing the result.
        fs::remove_all(directory, ignored);
    } else {
        // Added after read_report has run, so this line is not taken for part of the stand's own
        // report.
        result.report += "(kept in " + directory.string() + ")\n";
    }
    return result;
}

// Gathers everything known about a run into one text for a test's failure message. A value of -1
// for either code means that none was obtained.
std::string describe(const StandResult& result) {
    std::ostringstream text;
    text << "return code " << result.return_code << ", the emulator's exit status " << result.exit_status;
    if (!result.problem.empty()) {
        text << ", problem: " << result.problem;
    }
    text << "\nprogram output:\n" << result.output << "\nstand report:\n" << result.report;
    if (!result.emulator_log.empty()) {
        text << "the emulator's messages:\n" << result.emulator_log;
    }
    return text.str();
}

}  // namespace pcs

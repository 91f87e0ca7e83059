#include "qemu_stand.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "child_process.h"
#include "stand_disk.h"

namespace qemu {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const DISK_FILE = "disk.img";
const char* const OUTPUT_FILE = "stdout.txt";
const char* const REPORT_FILE = "report.txt";
const char* const LOG_FILE = "qemu.log";
const char* const STANDARD_INPUT_NAME = "STDIN.TXT";

// The ISA debug-exit device: a write of v to its port ends QEMU with the
// exit status (v << 1) | 1, so status 0 means QEMU ended some other way.
const char* const DEBUG_EXIT_DEVICE = "isa-debug-exit,iobase=0xf4,iosize=0x04";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

void write_file(const fs::path& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    if (!out) {
        throw std::system_error(errno, std::generic_category(), "writing " + path.string());
    }
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

std::string hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

void pad_to_sector(std::string& bytes) {
    bytes.resize((bytes.size() + STAND_SECTOR_BYTES - 1) / STAND_SECTOR_BYTES * STAND_SECTOR_BYTES, '\0');
}

void copy_name(char (&into)[STAND_NAME_BYTES], const std::string& name) {
    if (name.empty() || name.size() >= STAND_NAME_BYTES) {
        throw std::invalid_argument("not an 8.3 file name: '" + name + "'");
    }
    std::memset(into, 0, sizeof into);
    std::memcpy(into, name.data(), name.size());
}

fs::path make_run_directory() {
    std::string pattern = (fs::temp_directory_path() / "vantor-qemu-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "creating a directory for QEMU");
    }
    return fs::path(pattern);
}

std::string serial_device(const std::string& chardev, const IsaUart& uart) {
    return "isa-serial,chardev=" + chardev + ",iobase=" + hex(uart.base) + ",irq=" + std::to_string(uart.irq);
}

// The report's lines of one kind ("stand: difference: ..."), without the prefix.
std::vector<std::string> lines_starting(const std::string& report, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line.substr(prefix.size()));
        }
    }
    return found;
}

void read_report(StandResult& result) {
    const std::string ended = "stand: the program ended with return code ";
    size_t at = result.report.find(ended);
    if (at != std::string::npos) {
        result.return_code = std::atoi(result.report.c_str() + at + ended.size());
    }
    result.differences = lines_starting(result.report, "stand: difference: ");
    result.notes = lines_starting(result.report, "stand: note: ");
    result.unsupported_calls = lines_starting(result.report, "stand: unsupported: ");
    const bool ended_run = result.report.find("\nstand: end, ") != std::string::npos;
    const std::vector<std::string> failures = lines_starting(result.report, "stand failure: ");
    if (!failures.empty()) {
        result.problem = "the stand failed: " + failures.front();
    } else if (result.timed_out) {
        result.problem = "QEMU was stopped at the time limit";
    } else if (!ended_run || result.return_code < 0) {
        result.problem = "the stand's report ends before the run did";
    } else if (result.qemu_status != ((result.return_code << 1) | 1) % 256) {
        result.problem = "QEMU's exit status " + std::to_string(result.qemu_status) +
                         " does not carry the return code " + std::to_string(result.return_code);
    } else {
        result.finished = true;
    }
}

// Runs QEMU with its standard error to a file; the exit status, or -1
// when it was killed at the deadline.
int run_qemu(const std::vector<std::string>& arguments, const fs::path& log,
             std::chrono::seconds limit, bool& timed_out) {
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0) {
        throw std::system_error(errno, std::generic_category(), "writing " + log.string());
    }
    // A test process that dies (a ctest time-out) takes QEMU with it.
    ChildLaunch launch;
    launch.argv = arguments;
    launch.stdout_fd = err;
    launch.stderr_fd = err;
    std::string error;
    const pid_t pid = launch_child(launch, error);
    close(err);
    if (pid < 0) {
        throw std::runtime_error("starting QEMU: " + error);
    }
    const std::optional<ChildEnd> end = wait_child(pid, limit);
    if (!end) {
        end_child(pid, SIGKILL);
        timed_out = true;
        return -1;
    }
    return end->exited ? end->code : -1;
}

}  // namespace

fs::path qemu_executable() {
#ifdef VANTOR_QEMU_EXECUTABLE
    return VANTOR_QEMU_EXECUTABLE;
#else
    return {};
#endif
}

std::string stand_disk_image(const StandRun& run) {
    std::string image = read_file(STAND_BOOT_SECTOR);
    if (image.size() != STAND_SECTOR_BYTES) {
        throw std::runtime_error(std::string("the stand's boot sector is missing: ") + STAND_BOOT_SECTOR);
    }
    std::string loader = read_file(STAND_LOADER);
    if (loader.empty() || loader.size() > STAND_LOADER_SECTORS * STAND_SECTOR_BYTES) {
        throw std::runtime_error(std::string("the stand's loader is missing or too large: ") + STAND_LOADER);
    }
    loader.resize(STAND_LOADER_SECTORS * STAND_SECTOR_BYTES, '\0');
    image += loader;

    std::vector<DosFile> files = {{upper(run.program.filename().string()), read_file(run.program)}};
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
    table.watched_uarts[0] = run.modem_uart.base;
    if (run.resident) {
        table.watched_uarts[1] = run.resident->base;
        table.resident.uart_base = run.resident->base;
        table.resident.irq = static_cast<uint8_t>(run.resident->irq);
    }
    std::string data;
    uint32_t sector = STAND_TABLE_SECTOR + 1;
    for (size_t i = 0; i < files.size(); ++i) {
        copy_name(table.files[i].name, files[i].name);
        table.files[i].first_sector = sector + static_cast<uint32_t>(data.size() / STAND_SECTOR_BYTES);
        table.files[i].bytes = static_cast<uint32_t>(files[i].contents.size());
        data += files[i].contents;
        pad_to_sector(data);
    }
    std::string table_sector(reinterpret_cast<const char*>(&table), sizeof table);
    table_sector.resize(STAND_SECTOR_BYTES, '\0');
    image += table_sector;
    image += data;
    // Whole mebibytes, so that the BIOS's idea of the disk's geometry
    // covers every sector.
    image.resize((image.size() + 0xFFFFF) / 0x100000 * 0x100000, '\0');
    return image;
}

std::vector<std::string> qemu_arguments(const StandRun& run, const fs::path& directory) {
    std::vector<std::string> a = {
        qemu_executable().string(),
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
    if (run.modem_tcp_port) {
        a.insert(a.end(), {"-chardev", "socket,id=modem,host=127.0.0.1,port=" +
                                           std::to_string(*run.modem_tcp_port) + ",nodelay=on"});
    } else {
        a.insert(a.end(), {"-chardev", "null,id=modem"});
    }
    a.insert(a.end(), {"-device", serial_device("modem", run.modem_uart)});
    if (run.resident) {
        a.insert(a.end(), {"-chardev", "null,id=resident", "-device", serial_device("resident", *run.resident)});
    }
    return a;
}

StandResult stand_run(const StandRun& run) {
    StandResult result;
    if (qemu_executable().empty()) {
        result.problem = "no QEMU was found when the build was configured";
        return result;
    }
    fs::path directory;
    try {
        directory = make_run_directory();
        write_file(directory / DISK_FILE, stand_disk_image(run));
    } catch (const std::exception& e) {
        result.problem = e.what();
        return result;
    }
    bool timed_out = false;
    result.qemu_status = run_qemu(qemu_arguments(run, directory), directory / LOG_FILE, run.time_limit, timed_out);
    result.timed_out = timed_out;
    result.output = read_file(directory / OUTPUT_FILE);
    result.report = read_file(directory / REPORT_FILE);
    result.qemu_log = read_file(directory / LOG_FILE);
    // 127 is also what a return code of 63 makes; only a QEMU that never
    // ran leaves no report.
    result.started = !(result.qemu_status == 127 && result.report.empty());
    if (!result.started) {
        result.problem = "QEMU could not be run: " + result.qemu_log;
    } else {
        read_report(result);
    }
    if (std::getenv("VANTOR_KEEP_QEMU_DIRS") == nullptr) {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    } else {
        result.report += "(kept in " + directory.string() + ")\n";
    }
    return result;
}

std::string describe(const StandResult& result) {
    std::ostringstream text;
    text << "return code " << result.return_code << ", QEMU status " << result.qemu_status;
    if (!result.problem.empty()) {
        text << ", problem: " << result.problem;
    }
    text << "\nprogram output:\n" << result.output << "\nstand report:\n" << result.report;
    if (!result.qemu_log.empty()) {
        text << "QEMU's standard error:\n" << result.qemu_log;
    }
    return text.str();
}

}  // namespace qemu

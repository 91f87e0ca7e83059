#include "dosbox_harness.h"

#include "child_process.h"
#include "scratch_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace dosbox {
namespace fs = std::filesystem;

namespace {

const char* const STDIN_FILE = "STDIN.TXT";
const char* const STDOUT_FILE = "STDOUT.TXT";
const char* const ERRORLEVEL_FILE = "ERRLEVEL.TXT";
const char* const BATCH_FILE = "RUN.BAT";
const char* const CONFIG_FILE = "dosbox.conf";
const char* const LOG_FILE = "dosbox.log";

fs::path make_run_directory() {
    std::string pattern = (fs::temp_directory_path() / "vantor-dosbox-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "creating a directory for DOSBox");
    }
    return fs::path(pattern);
}

// The batch file: runs the command, then turns the errorlevel into a
// number in a file.  IF ERRORLEVEL n holds for every level n or above, so
// the chain descends and jumps out at the first that holds.
std::string batch_text(const DosRun& run) {
    std::ostringstream bat;
    bat << "@ECHO OFF\r\n";
    for (const std::string& command : run.before_commands) bat << command << "\r\n";
    bat << support::dos_name(run.program);
    if (!run.arguments.empty()) {
        bat << ' ' << run.arguments;
    }
    if (run.standard_input) {
        bat << " < " << STDIN_FILE;
    }
    bat << " > " << STDOUT_FILE << "\r\n";
    for (int level = 255; level >= 1; --level) {
        bat << "IF ERRORLEVEL " << level << " GOTO L" << level << "\r\n";
    }
    bat << "ECHO 0> " << ERRORLEVEL_FILE << "\r\nGOTO DONE\r\n";
    for (int level = 255; level >= 1; --level) {
        bat << ":L" << level << "\r\nECHO " << level << "> " << ERRORLEVEL_FILE
            << "\r\nGOTO DONE\r\n";
    }
    bat << ":DONE\r\n";
    // After the program's errorlevel is recorded, so that they cannot change it.
    for (const std::string& command : run.after_commands) bat << command << "\r\n";
    return bat.str();
}

std::string serial2_setting(const DosRun& run) {
    if (!run.com2_tcp_port) {
        return "disabled";
    }
    std::ostringstream line;
    line << "nullmodem server:127.0.0.1 port:" << *run.com2_tcp_port << " transparent:1"
         << " txdelay:" << run.com2_tx_delay_ms << " rxdelay:" << run.com2_rx_delay_ms;
    if (run.com2_irq) line << " irq:" << *run.com2_irq;
    return line.str();
}

// Starts DOSBox with its console output going to the log file; returns
// its process id, or -1 with the reason in `error`.
pid_t start_dosbox(const fs::path& executable, const fs::path& directory, std::string& error) {
    const std::string log = (directory / LOG_FILE).string();
    ChildLaunch launch;
    launch.argv = {executable.string(), "-conf", (directory / CONFIG_FILE).string()};
    std::vector<std::string> environment = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy",
                                            "HOME=" + directory.string()};
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (entry.rfind("SDL_VIDEODRIVER=", 0) == 0 || entry.rfind("SDL_AUDIODRIVER=", 0) == 0 ||
            entry.rfind("HOME=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0) {
            continue;
        }
        environment.push_back(entry);
    }
    launch.environment = environment;
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        error = "cannot write " + log + ": " + std::strerror(errno);
        return -1;
    }
    launch.stdout_fd = out;
    launch.stderr_fd = out;
    // A test process that dies (a ctest time-out) takes DOSBox with it, so
    // no emulator is left holding a core and a modem's connection.
    const pid_t pid = launch_child(launch, error);
    close(out);
    return pid;
}

// Waits for DOSBox to end; kills it at the time limit.  True if it ended
// by itself.
bool wait_for(pid_t pid, std::chrono::seconds limit) {
    if (wait_child(pid, limit)) return true;
    end_child(pid, SIGKILL);
    return false;
}

}  // namespace

fs::path dosbox_executable() {
    if (const char* chosen = std::getenv("VANTOR_DOSBOX")) {
        return fs::path(chosen);
    }
#ifdef VANTOR_DOSBOX_EXECUTABLE
    return fs::path(VANTOR_DOSBOX_EXECUTABLE);
#else
    // Not found when the build was configured; it may have been installed
    // since.
    if (const char* path = std::getenv("PATH")) {
        std::istringstream dirs(path);
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            fs::path candidate = fs::path(dir.empty() ? "." : dir) / "dosbox";
            if (access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
    }
    return {};
#endif
}

std::string dosbox_configuration(const DosRun& run, const fs::path& directory) {
    std::ostringstream conf;
    conf << "[sdl]\nfullscreen=false\noutput=surface\nautolock=false\nwaitonerror=false\n"
         << "usescancodes=false\n\n"
         << "[dosbox]\nmachine=svga_s3\nmemsize=16\ncaptures=" << (directory / "capture").string()
         << "\n\n"
         << "[render]\nframeskip=0\naspect=false\nscaler=none\n\n"
         << "[cpu]\ncore=normal\ncputype=auto\ncycles=fixed " << run.cycles << "\n\n"
         << "[mixer]\nnosound=true\n\n"
         << "[midi]\nmpu401=none\nmididevice=none\n\n"
         << "[sblaster]\nsbtype=none\noplmode=none\n\n"
         << "[gus]\ngus=false\n\n"
         << "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n\n"
         << "[joystick]\njoysticktype=none\n\n"
         << "[serial]\nserial1=dummy\nserial2=" << serial2_setting(run)
         << "\nserial3=disabled\nserial4=disabled\n\n"
         << "[dos]\nxms=true\nems=true\numb=true\nkeyboardlayout=none\n\n"
         << "[ipx]\nipx=false\n\n"
         << "[autoexec]\nmount c \"" << directory.string() << "\"\nc:\nCALL " << BATCH_FILE
         << "\nexit\n";
    return conf.str();
}

DosResult dosbox_run(const DosRun& run) {
    DosResult result;
    fs::path executable = dosbox_executable();
    if (executable.empty() || !fs::exists(executable)) {
        result.problem =
            "DOSBox was not found (looked for " +
            (executable.empty() ? std::string("'dosbox' on the PATH") : executable.string()) +
            "): install the Debian package 'dosbox'; the DOS tests run the DOS programs in it";
        return result;
    }
    if (!fs::exists(run.program)) {
        result.problem = "the DOS program " + run.program.string() + " does not exist";
        return result;
    }

    fs::path directory = make_run_directory();
    fs::copy_file(run.program, directory / support::dos_name(run.program));
    for (const fs::path& helper : run.helpers) {
        fs::copy_file(helper, directory / support::dos_name(helper));
    }
    for (const DosFile& file : run.files) {
        write_whole(directory / file.name, file.contents);
    }
    if (run.standard_input) {
        write_whole(directory / STDIN_FILE, *run.standard_input);
    }
    write_whole(directory / BATCH_FILE, batch_text(run));
    write_whole(directory / CONFIG_FILE, dosbox_configuration(run, directory));

    std::string error;
    pid_t pid = start_dosbox(executable, directory, error);
    if (pid < 0) {
        result.problem = "DOSBox could not be started: " + error;
    } else {
        result.started = true;
        result.timed_out = !wait_for(pid, run.time_limit);
    }

    result.dosbox_log = read_whole(directory / LOG_FILE);
    if (fs::exists(directory / STDOUT_FILE)) {
        result.output = read_whole(directory / STDOUT_FILE);
    }
    for (const std::string& name : run.collect) {
        if (fs::exists(directory / name)) result.collected.push_back({name, read_whole(directory / name)});
    }
    if (fs::exists(directory / ERRORLEVEL_FILE)) {
        std::istringstream level(read_whole(directory / ERRORLEVEL_FILE));
        if (level >> result.errorlevel) {
            result.finished = true;
        }
    }
    if (result.timed_out) {
        result.problem = "DOSBox did not finish within " + std::to_string(run.time_limit.count()) +
                         " s and was killed";
    } else if (result.started && !result.finished) {
        result.problem = "the command's errorlevel was not recorded (did the program hang or crash?)";
    }

    if (std::getenv("VANTOR_KEEP_DOSBOX_DIRS") != nullptr) {
        result.directory = directory;
    } else {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }
    return result;
}

std::string describe(const DosResult& result) {
    std::ostringstream text;
    text << "started=" << result.started << " finished=" << result.finished
         << " timed_out=" << result.timed_out << " errorlevel=" << result.errorlevel;
    if (!result.problem.empty()) {
        text << "\nproblem: " << result.problem;
    }
    text << "\noutput:\n" << result.output;
    if (!result.finished) {
        text << "\nDOSBox log:\n" << result.dosbox_log;
    }
    if (!result.directory.empty()) {
        text << "\nkept in " << result.directory.string();
    }
    return text.str();
}

}  // namespace dosbox

// The host vantor executable as a user runs it: over pipes, and on a
// pseudo-terminal, where its raw mode must be undone on every way out.
// The outcomes do not depend on speed; the time limits only keep a broken
// program from hanging the test.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "terminal/key_sources.h"
#include "devices/machine.h"
#include "payload/image.h"

using namespace vantor::pc;

namespace {

constexpr int WAIT_LIMIT_MS = 20000;

struct Finished {
    int exit_code = -1;
    std::string output;
    std::string errors;
};

// A piped run has ended once its output has; only a hang comes near this.
constexpr std::chrono::minutes RUN_LIMIT{10};

// vantor with these arguments, in the test's environment with `env`'s
// NAME=value settings put in, and in `directory` when one is given.
ChildLaunch vantor_launch(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::string& directory = "") {
    ChildLaunch launch;
    launch.argv = {VANTOR_HOST_PROGRAM};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& setting) {
            return setting.compare(0, name.size(), name) == 0;
        });
        if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    launch.environment = environment;
    launch.directory = directory;
    return launch;
}

std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
    return out;
}

// Runs vantor with `input` on standard input and pipes for its output.
Finished run_piped(const std::vector<std::string>& args, const std::string& input,
                   const std::vector<std::string>& env, const std::string& directory = "") {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    ChildLaunch launch = vantor_launch(args, env, directory);
    launch.stdin_fd = in[0];
    launch.stdout_fd = out[1];
    launch.stderr_fd = err[1];
    std::string error;
    const pid_t pid = launch_child(launch, error);
    EXPECT_GE(pid, 0) << error;
    close(in[0]);
    close(out[1]);
    close(err[1]);
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
    Finished finished;
    finished.output = drain(out[0]);
    finished.errors = drain(err[0]);
    close(out[0]);
    close(err[0]);
    std::optional<ChildEnd> end = wait_child(pid, RUN_LIMIT);
    if (!end) end = end_child(pid, SIGKILL);
    finished.exit_code = end->exited ? end->code : -1;
    return finished;
}

// The test's end of a pseudo-terminal that vantor takes as its serial
// device: what vantor sent can be read at the master.
struct PtyLine {
    PtyLine() {
        int slave = -1;
        char name[256];
        EXPECT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        slave_path = name;
        close(slave);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyLine() { close(master); }
    std::string sent() const {
        std::string bytes;
        char buffer[256];
        ssize_t got;
        while ((got = read(master, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(got));
        return bytes;
    }
    int master = -1;
    std::string slave_path;
};

TEST(HostProgram, UsageOverPipesEndsWithOkAndExitCode3) {
    const Finished run = run_piped({"/?"}, "", {"VANTOR_LINE=none"});
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.output.rfind("Usage", 0), 0u) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - 4), " OK\n");
    // Standard error names the line, and nothing else.
    EXPECT_EQ(run.errors,
              "vantor: COM2 (base 0x2F8, IRQ 3) is wired to nothing (--line=none): no modem will "
              "answer\n");
}

TEST(HostProgram, EachRunNamesWhatTheSerialPortTalksTo) {
    struct Case {
        std::vector<std::string> args;
        std::string names;
    };
    const Case cases[] = {
        {{"/?"}, "vantor: COM2 (base 0x2F8, IRQ 3) is wired to the built-in emulated modem; nothing "
                 "real is flashed"},
        {{"--uart=com1", "/?"}, "vantor: COM1 (base 0x3F8, IRQ 4) is wired to the built-in"},
        {{"/?", "--uart=base=0x2e8,irq=5", "--uart-clock", "4"},
         "vantor: the port at base 0x2E8, IRQ 5 with a x4 clock is wired to the built-in"},
    };
    for (const Case& c : cases) {
        const Finished run = run_piped(c.args, "", {});
        EXPECT_EQ(run.exit_code, 3) << run.errors;
        EXPECT_EQ(run.errors.rfind(c.names, 0), 0u) << run.errors;
    }
}

TEST(HostProgram, AMisspeltSettingIsWarnedAboutWithTheNearestName) {
    const Finished run =
        run_piped({"/?"}, "", {"VANTOR_LINE=none", "VANTOR_LINES=serial:/dev/ttyUSB0", "VANTOR_UARTCLOCK=4"});
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_NE(run.errors.find("vantor: warning: VANTOR_LINES is not a setting of vantor and is ignored "
                              "(did you mean VANTOR_LINE?)\n"),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("VANTOR_UARTCLOCK is not a setting of vantor and is ignored (did you mean "
                              "VANTOR_UART_CLOCK?)"),
              std::string::npos)
        << run.errors;
}

TEST(HostProgram, HelpShowsTheHostOptionsThenTheProgramsUsageAndNeverReachesTheOptionPass) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"/Q", "-h", "/X"}}) {
        const Finished run = run_piped(args, "", {"VANTOR_LINE=none"});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.output.rfind("Usage: vantor [HOST OPTION]... [DOS OPTION]...\n", 0), 0u) << run.output;
        for (const char* option : {"--line=modem|none|serial:/dev/PATH|tcp:HOST:PORT", "--uart=",
                                   "--uart-clock=", "--clock=", "--modem=", "--version", "VANTOR_LINE"}) {
            EXPECT_NE(run.output.find(option), std::string::npos) << option;
        }
        // The program's own usage, as /? prints it, after the host's part.
        const size_t usage = run.output.find("Usage :\n\n vantor [/c=n] [/i=n] [/a=n] [/b=n] [/?]\n");
        EXPECT_NE(usage, std::string::npos) << run.output;
        EXPECT_GT(usage, run.output.find("--version"));
        EXPECT_EQ(run.output.find("ERROR("), std::string::npos);
    }
}

TEST(HostProgram, VersionNamesTheProgramAndTheCarriedFirmwaresFigures) {
    const Finished run = run_piped({"--version"}, "", {});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.output.rfind("vantor 1.8, the host build", 0), 0u) << run.output;
    auto hex = [](uint16_t value) {
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", value);
        return std::string(text);
    };
    unsigned long code_bytes = 0;
    for (uint16_t block = 0; block < CODE_BLOCK_COUNT; ++block) code_bytes += CODE_IMAGE[block].length;
    for (const std::string& figure :
         {"loader image: " + std::to_string(LOADER_IMAGE_LENGTH) + " bytes, CRC " + hex(EXPECTED_LOADER_CRC),
          "flash check value " + hex(LOADER_FLASH_CHECK),
          "code image:   " + std::to_string(code_bytes) + " bytes in 7 blocks, CRC " +
              hex(EXPECTED_IMAGE_CRC) + " (EXPECTED_IMAGE_CRC)",
          "flash check value " + hex(CODE_FLASH_CHECK), std::string("the reference firmware")}) {
        EXPECT_NE(run.output.find(figure), std::string::npos) << figure << "\n" << run.output;
    }
}

TEST(HostProgram, ABadHostOptionIsOneLineAndExitCode120) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"/Q", "--lnie=none"}, "vantor: unknown option --lnie (did you mean --line?); see vantor --help\n"},
        {{"--frobnicate"}, "vantor: unknown option --frobnicate; see vantor --help\n"},
        {{"--line="}, "vantor: --line needs a value, as in --line=VALUE; see vantor --help\n"},
        {{"--version=2"}, "vantor: --version takes no value\n"},
        {{"--uart-clock=9"},
         "vantor: --uart-clock=9 is not a valid setting; --uart-clock accepts a clock multiplier from 1 "
         "to 8\n"},
        {{"--line=tcp:host"}, "vantor: --line=tcp:host is not a valid setting; --line accepts modem, "},
    };
    for (const Case& c : cases) {
        const Finished run = run_piped(c.args, "", {});
        EXPECT_EQ(run.exit_code, MACHINE_SETTINGS_EXIT_CODE) << run.errors;
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors.rfind(c.message, 0), 0u) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    }
}

TEST(HostProgram, AHostOptionIsStrongerThanItsVariableAndMayStandAnywhere) {
    const Finished run = run_piped({"/Q", "--line=none", "/P"}, "", {"VANTOR_LINE=serial:/dev/vantor-no-such"});
    EXPECT_EQ(run.exit_code, 15) << run.errors;
    EXPECT_NE(run.errors.find("is wired to nothing"), std::string::npos) << run.errors;
}

// After a failed handshake the host says what it sees and the program
// cannot: the ports do not match, or nothing is on the line.
TEST(HostProgram, AFailedHandshakeGetsAHintWhenTheMachineShowsTheCause) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string hint;
    };
    const Case cases[] = {
        {{"/Q", "/P"}, {"VANTOR_UART=com1"},
         "vantor: hint: the program drove COM2 (base 0x2F8, IRQ 3), but the line is wired to COM1 "
         "(base 0x3F8, IRQ 4); give /C=1 or wire the port it uses with --uart=\n"},
        {{"/Q", "/P", "/C=3", "/I=5"}, {"VANTOR_UART=com3"},
         "vantor: hint: the program drove the port at base 0x3E8, IRQ 5, but the line is wired to COM3"},
        {{"/Q", "/P", "/B=115200"}, {"VANTOR_UART_CLOCK=4"},
         "vantor: hint: the port's clock multiplier is 4 (--uart-clock or VANTOR_UART_CLOCK) but the "
         "program was given /M=1; the two must match\n"},
        {{"/Q", "/P", "--line=none"}, {}, "vantor: hint: nothing is attached to the serial port"},
    };
    for (const Case& c : cases) {
        const Finished run = run_piped(c.args, "", c.env);
        EXPECT_EQ(run.exit_code, 15) << run.errors;
        EXPECT_NE(run.output.find("  ERROR(15) Handshake failed"), std::string::npos);
        EXPECT_NE(run.errors.find(c.hint), std::string::npos) << run.errors;
    }
    // Matching ports: a download, and no hint.
    const Finished good = run_piped({"/Q", "/P", "/C=1"}, "", {"VANTOR_UART=com1"});
    EXPECT_EQ(good.exit_code, 0);
    EXPECT_EQ(good.errors.find("hint"), std::string::npos) << good.errors;
}

TEST(HostProgram, ASerialLineGivenOnTheCommandLineReachesTheFarEnd) {
    PtyLine line;
    const Finished run = run_piped({"/Q", "--line=serial:" + line.slave_path, "/P"}, "", {});
    EXPECT_EQ(run.exit_code, 15) << run.errors;
    EXPECT_EQ(run.errors.rfind("vantor: COM2 (base 0x2F8, IRQ 3) is wired to serial device " +
                                   line.slave_path + ", a pseudo-terminal\n",
                               0),
              0u)
        << run.errors;
    // The wake-up sequence went out: "AT" and the access code.
    EXPECT_EQ(line.sent().rfind("AT", 0), 0u);
    EXPECT_NE(run.errors.find("vantor: hint: nothing at all came back from the serial device " +
                              line.slave_path + " at 57600 bit/s"),
              std::string::npos)
        << run.errors;
}

TEST(HostProgram, AJoxCfgThatCannotBeReadIsWarnedAboutAndSkipped) {
    char pattern[] = "/tmp/vantor-jox-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string jox = dir + "/jox.cfg";
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* why;
    };
    const Case cases[] = {
        {"directory", [&] { ASSERT_EQ(mkdir(jox.c_str(), 0755), 0); }, "it is a directory"},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(jox.c_str(), 0644), 0); }, "it is a FIFO, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        const Finished run = run_piped({"/Q", "/P"}, "", {}, dir);
        EXPECT_EQ(run.exit_code, 0) << run.errors;
        EXPECT_NE(run.errors.find(std::string("vantor: warning: jox.cfg cannot be read (") + c.why +
                                  "); the program skips it\n"),
                  std::string::npos)
            << run.errors;
        EXPECT_EQ(run.output.find("configuration file"), std::string::npos) << run.output;
        remove(jox.c_str());
    }
    rmdir(dir.c_str());
}

// `vantor /Q | head -c 23`: the reader goes away while the program still
// has lines to print.  The download must run to its end all the same, for
// a program killed half-way leaves the modem's flash erased.  Here the
// pipe has no reader from the start, so its very first write finds it
// closed; SIGPIPE has its default action in the program, as from a shell.
TEST(HostProgram, AClosedOutputPipeDoesNotEndTheDownload) {
    int out[2], err[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    close(out[0]);
    // launch_child starts vantor with SIGPIPE at its default action.
    ChildLaunch launch = vantor_launch({"/Q"}, {"VANTOR_LINE=modem"});
    launch.stdout_fd = out[1];
    launch.stderr_fd = err[1];
    std::string error;
    const pid_t pid = launch_child(launch, error);
    ASSERT_GE(pid, 0) << error;
    close(out[1]);
    close(err[1]);
    const std::string errors = drain(err[0]);
    close(err[0]);
    std::optional<ChildEnd> end = wait_child(pid, RUN_LIMIT);
    if (!end) end = end_child(pid, SIGKILL);

    ASSERT_TRUE(end->exited) << "ended by signal " << end->code;
    EXPECT_EQ(end->code, 0) << errors;
    EXPECT_NE(errors.find("vantor: standard output failed"), std::string::npos) << errors;
}

TEST(HostProgram, EndedStandardInputAnswersThePromptNo) {
    const Finished run = run_piped({}, "x", {"VANTOR_LINE=none"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.output.find("DOWNLOAD USING THESE SETTINGS? (Y/N) : "), std::string::npos);
    EXPECT_NE(run.output.find("Download Aborted by User"), std::string::npos);
}

TEST(HostProgram, AMalformedMachineSettingStopsBeforeTheProgram) {
    const Finished run = run_piped({"/?"}, "", {"VANTOR_CLOCK=sometimes"});
    EXPECT_EQ(run.exit_code, MACHINE_SETTINGS_EXIT_CODE);
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.errors.find("VANTOR_CLOCK"), std::string::npos) << run.errors;
}

// vantor on the slave side of a pseudo-terminal, the test on the master.
class OnATerminal : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& args) { start_with(args, {"VANTOR_LINE=none"}); }
    void start_with(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        int slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
        // The terminal becomes vantor's controlling terminal, as forkpty's does.
        ChildLaunch launch = vantor_launch(args, env);
        launch.stdin_fd = launch.stdout_fd = launch.stderr_fd = slave;
        launch.controlling_terminal = true;
        std::string error;
        pid = launch_child(launch, error);
        close(slave);
        ASSERT_GE(pid, 0) << error;
    }
    void TearDown() override {
        if (pid > 0 && !reaped) end_child(pid, SIGKILL);
        if (master >= 0) close(master);
    }
    // What the terminal shows as text: the output without its control
    // sequences (a screen drawn cell by cell has one between characters,
    // and blanks on a blank screen are not drawn at all).
    std::string shown() const {
        std::string text;
        for (size_t i = 0; i < output.size(); ++i) {
            if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
                i += 2;
                while (i < output.size() && !(output[i] >= '@' && output[i] <= '~')) ++i;
                continue;
            }
            text += output[i];
        }
        return text;
    }
    // Reads the terminal until `text` has shown.
    bool wait_for(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_LIMIT_MS);
        while (shown().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) return false;
            output.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }
    // Waits for the end; the output that came before it is kept.
    int finish() {
        wait_for("\x01never\x01");  // reads until the terminal closes
        std::optional<ChildEnd> end = wait_child(pid, std::chrono::milliseconds(WAIT_LIMIT_MS));
        // Still running long after its terminal closed: it hangs.
        if (!end) end = end_child(pid, SIGKILL);
        reaped = true;
        return end->shell_status();
    }
    termios mode() {
        termios t{};
        tcgetattr(master, &t);
        return t;
    }
    static bool cooked(const termios& t) { return (t.c_lflag & ECHO) && (t.c_lflag & ICANON); }

    int master = -1;
    pid_t pid = -1;
    bool reaped = false;
    std::string output;
};

TEST_F(OnATerminal, KeysAreReadRawAndTheTerminalIsCookedAgainAfterTheRun) {
    start({});
    ASSERT_TRUE(wait_for("(Y/N) : ")) << output;
    EXPECT_FALSE(cooked(mode())) << "raw while the program reads keys";
    // An arrow key is no answer; n is, echoed as N.
    ASSERT_EQ(write(master, "\x1b[An", 4), 4);
    EXPECT_EQ(finish(), 1);
    EXPECT_NE(output.find("N"), std::string::npos);
    EXPECT_NE(output.find("Download Aborted by User"), std::string::npos);
    EXPECT_TRUE(cooked(mode()));
}

// Before anything is sent, Ctrl-C ends the program at once, at the prompt
// and on the credits screen alike, with the terminal given back.
TEST_F(OnATerminal, CtrlCBeforeTheDownloadStopsAtOnceAndSendsNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* shown;
    };
    for (const Case& c : {Case{{}, "(Y/N) : "}, Case{{"/jox"}, "Hitanykey..."}}) {
        PtyLine line;
        output.clear();
        reaped = false;
        start_with(c.args, {"VANTOR_LINE=serial:" + line.slave_path});
        ASSERT_TRUE(wait_for(c.shown)) << output;
        ASSERT_EQ(write(master, "\x03", 1), 1);
        EXPECT_EQ(finish(), 130);
        EXPECT_NE(output.find("vantor: stopped by Ctrl-C\r\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("^C"), std::string::npos) << "no key reached the program";
        EXPECT_TRUE(cooked(mode()));
        EXPECT_EQ(line.sent(), "") << "nothing went to the line";
        close(master);
        master = -1;
    }
}

TEST_F(OnATerminal, ThreeCtrlBackslashesEndTheRunWhateverTheProgramDoes) {
    start({});
    ASSERT_TRUE(wait_for("(Y/N) : ")) << output;
    ASSERT_EQ(write(master, "\x1c\x1c\x1c", 3), 3);
    EXPECT_EQ(finish(), KEYS_EMERGENCY_EXIT_CODE);
    EXPECT_NE(output.find("three Ctrl-\\"), std::string::npos) << output;
    EXPECT_NE(output.find("\x1b[?25h"), std::string::npos) << "the cursor is shown again";
    EXPECT_TRUE(cooked(mode()));
}

TEST_F(OnATerminal, ATerminatingSignalRestoresTheTerminalFirst) {
    start({"/jox"});
    ASSERT_TRUE(wait_for("Hitanykey...")) << output;
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(), 128 + SIGTERM);
    EXPECT_NE(output.find("stopped by SIGTERM"), std::string::npos) << output;
    EXPECT_TRUE(cooked(mode()));
}

TEST_F(OnATerminal, TheCreditsScreenTakesTheWholeTerminalInColour) {
    start({"/jox"});
    ASSERT_TRUE(wait_for("Hitanykey...")) << output;
    EXPECT_NE(output.find("\x1b[H\x1b[2J"), std::string::npos);
    EXPECT_NE(output.find("\x1b[0;96;45mJ"), std::string::npos) << "light cyan on magenta title";
    ASSERT_EQ(write(master, " ", 1), 1);
    EXPECT_EQ(finish(), 3);
    EXPECT_NE(output.find("OK"), std::string::npos);
}

}  // namespace

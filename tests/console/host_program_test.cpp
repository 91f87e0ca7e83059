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
#include "machine/machine.h"
#include "payload/image.h"
#include "scratch_folder.h"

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

// A misspelt setting would leave the line at its default, the built-in
// modem, and the run would end in what reads as a real success.
TEST(HostProgram, AMisspeltSettingStopsTheRunAndNamesTheNearestSetting) {
    const Finished run = run_piped({"/Q", "/P"}, "",
                                   {"VANTOR_LINE=none", "VANTOR_LINES=serial:/dev/ttyUSB0", "VANTOR_UARTCLOCK=4"});
    EXPECT_EQ(run.exit_code, MACHINE_SETTINGS_EXIT_CODE);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors,
              "vantor: VANTOR_LINES is not a setting of vantor (did you mean VANTOR_LINE?); correct or unset it\n"
              "vantor: VANTOR_UARTCLOCK is not a setting of vantor (did you mean VANTOR_UART_CLOCK?); correct "
              "or unset it\n");
    // Every real setting and the progress feed pass.
    const Finished known = run_piped({"/?"}, "",
                                     {"VANTOR_LINE=none", "VANTOR_UART=com2", "VANTOR_UART_CLOCK=1", "VANTOR_PC=at",
                                      "VANTOR_CLOCK=virtual", "VANTOR_CP437=utf8", "VANTOR_MODEM="});
    EXPECT_EQ(known.exit_code, 3) << known.errors;
}

// On the built-in modem a download ends like a real one; the line after
// the program's own last one says it was not, in the output itself.
TEST(HostProgram, ARunOnTheBuiltInModemEndsSayingNothingRealWasFlashed) {
    const std::string rehearsal =
        "vantor: this was a rehearsal on the built-in emulated modem: nothing real was flashed "
        "(--line=serial:/dev/PATH for a real modem)\n";
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string last_line;  // the program's own, just before
    };
    const Case cases[] = {
        {{"/Q", "/P"}, 0, "  Modem reports successful download!\n"},
        {{"/Q", "/P", "--modem=platform=5"}, 16, "  ERROR(16) Modem platform not compatible with VANTOR\n"},
    };
    for (const Case& c : cases) {
        const Finished run = run_piped(c.args, "", {});
        EXPECT_EQ(run.exit_code, c.exit_code) << run.errors;
        const std::string end = c.last_line + rehearsal;
        ASSERT_GE(run.output.size(), end.size()) << run.output;
        EXPECT_EQ(run.output.substr(run.output.size() - end.size()), end) << run.output;
    }
    // A run that never reached the modem has nothing to own up to.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"/?"}, {"/X"}}) {
        EXPECT_EQ(run_piped(args, "", {}).output.find("rehearsal"), std::string::npos);
    }
    // Nor has one on a real line.
    EXPECT_EQ(run_piped({"/Q", "/P", "--line=none"}, "", {}).output.find("rehearsal"), std::string::npos);
}

TEST(HostProgram, HelpShowsTheHostOptionsThenTheProgramsUsageAndNeverReachesTheOptionPass) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"/Q", "-h", "/X"}}) {
        const Finished run = run_piped(args, "", {"VANTOR_LINE=none"});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.errors, "");
        EXPECT_EQ(run.output.rfind("Usage: vantor [HOST OPTION]... [DOS OPTION]...\n", 0), 0u) << run.output;
        for (const char* option : {"--line=modem|none|serial:/dev/PATH|/dev/PATH|tcp:HOST:PORT", "--uart=",
                                   "--uart-clock=", "--clock=", "--modem=", "--version", "VANTOR_LINE",
                                   "\n  /P  "}) {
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

// "--" ends the host options and is itself no option of either: what
// follows it goes to the program as it stands, "--" and host options
// included, which the program's option pass then refuses (exit code 4).
TEST(HostProgram, WhatFollowsTheDoubleDashGoesToTheProgramAndTheDashesDoNot) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string output_ends;
        std::string refused_argument;  // named in the hint after ERROR(04)
    };
    const std::string usage_ends = "vantor /c=3 /i=2 <cr>\n\n OK\n";
    const std::string refused = "ERROR(04) Unknown parameter in command line\n";
    const Case cases[] = {
        {{"--line=none", "--", "/?"}, 3, usage_ends, ""},
        {{"--line=none", "/?", "--"}, 3, usage_ends, ""},
        {{"--line=none", "--", "--help"}, 4, refused, "--help"},
        {{"--line=none", "--", "--version"}, 4, refused, "--version"},
        {{"--line=none", "--", "--", "/?"}, 4, refused, "--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Finished run = run_piped(c.args, "", {});
        EXPECT_EQ(run.exit_code, c.exit_code) << run.output << run.errors;
        ASSERT_GE(run.output.size(), c.output_ends.size()) << run.output;
        EXPECT_EQ(run.output.substr(run.output.size() - c.output_ends.size()), c.output_ends);
        std::string errors = "vantor: COM2 (base 0x2F8, IRQ 3) is wired to nothing (--line=none): no modem will answer\n";
        if (!c.refused_argument.empty()) {
            errors += "vantor: hint: \"" + c.refused_argument +
                      "\" is not an option of the program (its options are /A= /B= /C= /I= /M= /P /Q and /?, see "
                      "vantor --help)\n";
        }
        EXPECT_EQ(run.errors, errors);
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
        // Another tool's port option: how the line is chosen here.
        {{"--port=/dev/ttyUSB0"},
         "vantor: unknown option --port; the modem's line is chosen with --line=/dev/PATH (or "
         "VANTOR_LINE=/dev/PATH), tcp:HOST:PORT for a TCP peer, and the port the program drives with /C=n; "
         "see vantor --help\n"},
    };
    for (const Case& c : cases) {
        const Finished run = run_piped(c.args, "", {});
        EXPECT_EQ(run.exit_code, MACHINE_SETTINGS_EXIT_CODE) << run.errors;
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors.rfind(c.message, 0), 0u) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    }
}

// An Intel HEX line: count, address, type, data and the checksum that
// makes the bytes add up to 0.
std::string hex_line(uint16_t address, uint8_t type, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
                                  static_cast<uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    uint8_t sum = 0;
    for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
    bytes.push_back(static_cast<uint8_t>(-sum));
    std::string line = ":";
    char digits[4];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", b);
        line += digits;
    }
    return line + "\n";
}

// `bytes` data bytes from linear address `base` (a multiple of 16), each
// the low byte of its index times 7, 16 to a line.
std::string hex_firmware(uint32_t base, size_t bytes) {
    std::string text;
    for (size_t at = 0; at < bytes; at += 16) {
        const uint32_t address = base + static_cast<uint32_t>(at);
        if (at % 0x10000 == 0 || (address & 0xFFFF) == 0)
            text += hex_line(0, 2, {static_cast<uint8_t>(address >> 12), static_cast<uint8_t>((address >> 4) & 0xF0)});
        std::vector<uint8_t> data;
        for (size_t i = at; i < std::min(bytes, at + 16); ++i) data.push_back(static_cast<uint8_t>(i * 7));
        text += hex_line(static_cast<uint16_t>(address & 0xFFFF), 0, data);
    }
    return text + hex_line(0, 1, {});
}

// The scratch folder of the firmware cases, and a file written in it.
struct ScratchFiles {
    std::string write(const std::string& name, const std::string& text) const {
        write_whole(folder.file(name), text);
        return folder.file(name);
    }
    ScratchFolder folder;
    const std::string& dir = folder.path();
};

// The lines of --version that give the firmware's figures.
std::string figure_lines(const std::string& version) {
    std::string lines;
    for (const char* start : {"  loader image:", "  code image:"}) {
        const size_t at = version.find(start);
        if (at != std::string::npos) lines += version.substr(at, version.find('\n', at) + 1 - at);
    }
    return lines;
}

TEST(HostProgram, TheReferenceFirmwareGivenAtRunTimeHasTheFiguresTheBuildStored) {
    const std::string dir = VANTOR_REFERENCE_HEX_DIR;
    const std::string files = dir + "/reference_loader.hex," + dir + "/reference_code.hex";
    const Finished carried = run_piped({"--version"}, "", {});
    const Finished given = run_piped({"--version", "--firmware=" + files}, "", {});
    const Finished from_variable = run_piped({"--version"}, "", {"VANTOR_FIRMWARE=" + files});
    ASSERT_EQ(given.exit_code, 0) << given.errors;
    ASSERT_NE(figure_lines(carried.output), "");
    EXPECT_EQ(figure_lines(given.output), figure_lines(carried.output));
    EXPECT_EQ(figure_lines(from_variable.output), figure_lines(carried.output));
    EXPECT_NE(given.output.find("firmware in use: " + dir + "/reference_loader.hex (loader) and "), std::string::npos)
        << given.output;
    EXPECT_NE(from_variable.output.find("given by VANTOR_FIRMWARE"), std::string::npos) << from_variable.output;
}

TEST(HostProgram, AGivenFirmwareIsFlashedAndNamedOnTheRunsFirstLine) {
    ScratchFiles files;
    const std::string loader = files.write("loader.hex", hex_firmware(0xC0000, 700));
    const std::string code = files.write("code.hex", hex_firmware(0x80000, 3000));
    const Finished run = run_piped({"/P", "--firmware", loader + "," + code}, "",
                                   {"VANTOR_MODEM=flash-out=" + files.dir + "/flash.bin"});
    ASSERT_EQ(run.exit_code, 0) << run.errors;
    EXPECT_NE(run.errors.find("; flashing " + loader + " (loader) and " + code +
                              " (code), given by --firmware: loader image: "),
              std::string::npos)
        << run.errors;
    EXPECT_NE(run.errors.find("code image: "), std::string::npos) << run.errors;
    FILE* flash = std::fopen((files.dir + "/flash.bin").c_str(), "rb");
    ASSERT_NE(flash, nullptr);
    std::vector<uint8_t> written(3001);
    EXPECT_EQ(std::fread(written.data(), 1, written.size(), flash), written.size());
    std::fclose(flash);
    for (size_t i = 0; i < 3000; ++i) ASSERT_EQ(written[i], static_cast<uint8_t>(i * 7)) << "at " << i;
    EXPECT_EQ(written[3000], 0xFF);
}

TEST(HostProgram, AGivenFirmwareThatFailsACheckEndsTheRunWith120BeforeAnything) {
    ScratchFiles files;
    const std::string loader = files.write("loader.hex", hex_firmware(0xC0000, 700));
    const std::string code = files.write("code.hex", hex_firmware(0x80000, 3000));
    std::string bad_sum = hex_firmware(0x80000, 3000);
    bad_sum[bad_sum.find('\n', bad_sum.find('\n') + 1) - 1] ^= 0x01;  // the checksum of line 2
    const std::string bad = files.write("bad.hex", bad_sum);
    // 65,536 loader bytes take more than a block's 16-bit length.
    const std::string huge = files.write("huge.hex", hex_firmware(0xC0000, 0x10000));
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string message;
    };
    const Case cases[] = {
        {{"--firmware=" + loader + "," + bad}, {}, "vantor: --firmware: " + bad + ":2: "},
        {{}, {"VANTOR_FIRMWARE=" + loader + "," + bad}, "vantor: VANTOR_FIRMWARE: " + bad + ":2: "},
        {{"--firmware=" + code + "," + loader}, {}, "vantor: --firmware: the loader and the code firmware are given the wrong way round"},
        {{"--firmware=" + huge + "," + code}, {}, "vantor: --firmware: " + huge + ": the loader image"},
        {{"--firmware=" + loader + "," + files.dir + "/none.hex"}, {}, "vantor: --firmware: " + files.dir + "/none.hex"},
        {{"--firmware=" + loader}, {}, "vantor: --firmware takes the loader and the code firmware file"},
        {{"--firmware=" + loader + "," + code + "," + code}, {}, "vantor: --firmware takes the loader and"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        args.push_back("/P");
        std::vector<std::string> env = c.env;
        env.push_back("VANTOR_MODEM=flash-out=" + files.dir + "/flash.bin");
        const Finished run = run_piped(args, "", env);
        EXPECT_EQ(run.exit_code, MACHINE_SETTINGS_EXIT_CODE) << run.errors;
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors.rfind(c.message, 0), 0u) << run.errors;
        // One line, so not even the line naming what the port is wired to.
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_NE(access((files.dir + "/flash.bin").c_str(), F_OK), 0) << "the modem was started";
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
         "vantor: hint: the port's clock multiplier is 4 (VANTOR_UART_CLOCK) but the "
         "program was given /M=1; the two must match\n"},
        // Named as the user gave it.
        {{"/Q", "/P", "/B=115200", "--uart-clock=4"}, {},
         "vantor: hint: the port's clock multiplier is 4 (--uart-clock) but the program was given /M=1"},
        {{"/Q", "/P", "--line=none"}, {}, "vantor: hint: nothing is attached to the serial port (--line=none)"},
        {{"/Q", "/P"}, {"VANTOR_LINE=none"}, "vantor: hint: nothing is attached to the serial port (VANTOR_LINE=none)"},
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

// The device's path alone, as other serial tools take it.
TEST(HostProgram, ASerialLineGivenOnTheCommandLineReachesTheFarEnd) {
    PtyLine line;
    const Finished run = run_piped({"/Q", "--line=" + line.slave_path, "/P"}, "", {});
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
    // The likeliest cause just after a download: the modem is restarting.
    EXPECT_NE(run.errors.find("a modem flashed a moment ago restarts for a few seconds and hears nothing "
                              "meanwhile: wait and run again; otherwise check that the modem is powered"),
              std::string::npos)
        << run.errors;
}

// A message about the line names the setting as the user gave it.
TEST(HostProgram, AMissingDeviceIsNamedAsTheUserGaveIt) {
    const Finished option = run_piped({"/Q", "/P", "--line=/dev/vantor-no-such"}, "", {});
    EXPECT_EQ(option.exit_code, 111);
    EXPECT_EQ(option.errors,
              "vantor: serial device /dev/vantor-no-such does not exist; plug in the adapter, or name an "
              "existing device in --line=serial:/dev/PATH\n");
    const Finished variable = run_piped({"/Q", "/P"}, "", {"VANTOR_LINE=/dev/vantor-no-such"});
    EXPECT_EQ(variable.exit_code, 111);
    EXPECT_NE(variable.errors.find("name an existing device in VANTOR_LINE=serial:/dev/PATH\n"), std::string::npos)
        << variable.errors;
}

// After ERROR(04) the host names the argument the program stopped at, and
// for another tool's way of naming the device, how the line is chosen.
TEST(HostProgram, AnUnknownParameterIsNamedWithAHint) {
    const std::string how =
        "; the modem's line is chosen with --line=/dev/PATH (or VANTOR_LINE=/dev/PATH), tcp:HOST:PORT for a TCP "
        "peer, and the port the program drives with /C=n\n";
    struct Case {
        std::vector<std::string> args;
        std::string hint;
    };
    const Case cases[] = {
        {{"/Q", "-p", "/dev/pts/2", "/P"}, "vantor: hint: \"-p\" is not an option of the program" + how},
        {{"/Q", "/P", "/dev/ttyUSB0"}, "vantor: hint: \"/dev/ttyUSB0\" is not an option of the program" + how},
        {{"/Q", "--", "--device", "/dev/ttyS0"}, "vantor: hint: \"--device\" is not an option of the program" + how},
        // The pass stops at the first: /Y is never looked at.
        {{"/B=96", "/X", "/Y"},
         "vantor: hint: \"/X\" is not an option of the program (its options are /A= /B= /C= /I= /M= /P /Q and "
         "/?, see vantor --help)\n"},
    };
    for (const Case& c : cases) {
        const Finished run = run_piped(c.args, "", {"VANTOR_LINE=none"});
        EXPECT_EQ(run.exit_code, 4) << run.errors;
        EXPECT_NE(run.output.find("  ERROR(04) Unknown parameter in command line\n"), std::string::npos);
        EXPECT_NE(run.errors.find(c.hint), std::string::npos) << run.errors;
    }
}

TEST(HostProgram, AJoxCfgThatCannotBeReadIsWarnedAboutAndSkipped) {
    const ScratchFolder folder("vantor-jox");
    const std::string& dir = folder.path();
    const std::string jox = folder.file("jox.cfg");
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
}

// vantor with a pipe for its output that has no reader from the start, so
// its very first write finds it closed; SIGPIPE has its default action in
// the program, as from a shell.  How it ended, and its standard error.
struct ClosedPipeRun {
    ChildEnd end;
    std::string errors;
};
ClosedPipeRun run_into_closed_pipe(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int out[2], err[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    close(out[0]);
    ChildLaunch launch = vantor_launch(args, env);
    launch.stdout_fd = out[1];
    launch.stderr_fd = err[1];
    std::string error;
    const pid_t pid = launch_child(launch, error);
    EXPECT_GE(pid, 0) << error;
    close(out[1]);
    close(err[1]);
    ClosedPipeRun run;
    run.errors = drain(err[0]);
    close(err[0]);
    std::optional<ChildEnd> end = wait_child(pid, RUN_LIMIT);
    if (!end) end = end_child(pid, SIGKILL);
    run.end = *end;
    return run;
}

// `vantor /Q | head -c 23`: the reader goes away while the program still
// has lines to print.  The download must run to its end all the same, for
// a program killed half-way leaves the modem's flash erased.
TEST(HostProgram, AClosedOutputPipeDoesNotEndTheDownload) {
    const ClosedPipeRun run = run_into_closed_pipe({"/Q"}, {"VANTOR_LINE=modem"});
    ASSERT_TRUE(run.end.exited) << "ended by signal " << run.end.code;
    EXPECT_EQ(run.end.code, 0) << run.errors;
    EXPECT_NE(run.errors.find("vantor: standard output failed"), std::string::npos) << run.errors;
}

// Help and version into a pipe closed early (| head -1) end quietly, as
// other tools end there: by SIGPIPE, which a shell does not report.
TEST(HostProgram, HelpIntoAClosedPipeEndsQuietly) {
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const ClosedPipeRun run = run_into_closed_pipe({option}, {});
        EXPECT_EQ(run.errors, "");
        EXPECT_FALSE(run.end.exited);
        EXPECT_EQ(run.end.code, SIGPIPE);
    }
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

namespace {

using namespace std::chrono_literals;

// Ctrl-C stops at once until the modem begins erasing: a modem that never
// answers loses nothing.  From the first erase a first press only warns.
TEST(HostProgramCtrlC, StopsAtOnceUntilTheFirstEraseThenOnlyWarns) {
    const std::string warning = "vantor: Ctrl-C: stopping now leaves the modem without firmware";
    {
        PtyLine line;  // nothing answers on it
        ChildProcess run({{VANTOR_HOST_PROGRAM, "/P", "--line=serial:" + line.slave_path}, {}, ""});
        ASSERT_TRUE(run.wait_for_output("Looking for modem", 10s)) << run.out();
        run.send_signal(SIGINT);
        ASSERT_TRUE(run.wait_for_exit(5s)) << "a first Ctrl-C during the handshake did not stop it\n" << run.err();
        EXPECT_EQ(run.exit_code(), 130);
        EXPECT_NE(run.err().find("vantor: stopped by Ctrl-C\n"), std::string::npos) << run.err();
        EXPECT_EQ(run.err().find("without firmware"), std::string::npos) << run.err();
    }
    ChildProcess run({{VANTOR_HOST_PROGRAM, "/P", "--clock=real", "--modem=erase-time=60s"}, {}, ""});
    ASSERT_TRUE(run.wait_for_output("Erasing *FLASH* memory", 20s)) << run.out();
    run.send_signal(SIGINT);
    ASSERT_TRUE(run.wait_for_output(warning, 5s, true)) << run.err();
    EXPECT_FALSE(run.wait_for_exit(500ms)) << "one press stopped the erase";
    run.send_signal(SIGINT);
    run.wait_for_exit(200ms);
    run.send_signal(SIGINT);
    ASSERT_TRUE(run.wait_for_exit(5s)) << run.err();
    EXPECT_EQ(run.exit_code(), 130);
    EXPECT_NE(run.err().find("stopped by Ctrl-C during the download"), std::string::npos) << run.err();
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// What a descriptor gives until `enough` has appeared or `limit` passes.
std::string read_until(int fd, const std::string& enough, std::chrono::milliseconds limit) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.find(enough) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// A signal that ends a download mid-bar: its line starts on a line of its
// own, in a log of both outputs and on a terminal.
TEST(HostProgram, TheLineASignalEndsWithNeverLandsInsideTheBar) {
    const std::string full_block = "\xe2\x96\x88";
    for (const bool on_terminal : {false, true}) {
        SCOPED_TRACE(on_terminal ? "terminal" : "one pipe for both outputs");
        int reader = -1, writer = -1;
        if (on_terminal) {
            ASSERT_EQ(openpty(&reader, &writer, nullptr, nullptr, nullptr), 0);
        } else {
            int both[2];
            ASSERT_EQ(pipe2(both, O_CLOEXEC), 0);
            reader = both[0];
            writer = both[1];
        }
        // Real time, so that the bar is drawn for long enough to be cut.
        ChildLaunch launch = vantor_launch(
            {"/P", "/B=115200", "--clock=real", "--modem=erase-time=10ms,crc-time=10ms,loader-restart=10ms"}, {});
        launch.stdout_fd = launch.stderr_fd = writer;
        if (on_terminal) {
            launch.stdin_fd = writer;
            launch.controlling_terminal = true;
        }
        std::string error;
        const pid_t pid = launch_child(launch, error);
        ASSERT_GE(pid, 0) << error;
        close(writer);
        std::string shown = read_until(reader, full_block, 60s);
        ASSERT_NE(shown.find(full_block), std::string::npos) << shown;
        kill(pid, SIGTERM);
        shown += read_until(reader, "stopped by SIGTERM", 10s);
        std::optional<ChildEnd> end = wait_child(pid, 10s);
        if (!end) end = end_child(pid, SIGKILL);
        close(reader);
        EXPECT_FALSE(end->exited);
        const size_t message = shown.find("vantor: stopped by SIGTERM");
        ASSERT_NE(message, std::string::npos) << shown;
        ASSERT_GT(message, 0u);
        EXPECT_EQ(shown[message - 1], '\n') << shown.substr(message > 40 ? message - 40 : 0);
    }
}

}  // namespace

// vantor-many's pieces, and its failures that need no download.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "child_process.h"
#include "many/port_list.h"
#include "common/progress_report.h"
#include "many/run_summary.h"
#include "payload/image.h"
#include "scratch_folder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(ManyPortList, NamesPatternsAndTheirProblems) {
    ScratchFolder scratch;
    for (const char* device : {"ttyFAKE1", "ttyFAKE0", "other"}) {
        std::ofstream(fs::path(scratch.path()) / device) << "";
    }
    const std::string dir = scratch.path();
    const auto ports = vantor::many::expand_ports({"tcp:127.0.0.1:7231", dir + "/ttyFAKE*",
                                           "serial:" + dir + "/ttyFAKE0", dir + "/none*",
                                           "/dev/ttyS9", "udp:host:1"});
    struct Expected {
        std::string name, line;
        bool problem;
    };
    const std::vector<Expected> expected{
        {"tcp:127.0.0.1:7231", "tcp:127.0.0.1:7231", false},
        // Sorted, and a device named twice is kept once.
        {"serial:" + dir + "/ttyFAKE0", "serial:" + dir + "/ttyFAKE0", false},
        {"serial:" + dir + "/ttyFAKE1", "serial:" + dir + "/ttyFAKE1", false},
        {"serial:" + dir + "/none*", "", true},
        // A plain path is passed on: vantor says itself why it cannot open it.
        {"serial:/dev/ttyS9", "serial:/dev/ttyS9", false},
        {"udp:host:1", "", true},
    };
    ASSERT_EQ(ports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(ports[i].name, expected[i].name) << i;
        EXPECT_EQ(ports[i].line, expected[i].line) << i;
        EXPECT_EQ(!ports[i].problem.empty(), expected[i].problem) << i;
    }
    EXPECT_EQ(ports[3].problem, "no device matches " + dir + "/none*");
}

TEST(ManyProgressReport, WrittenAsRead) {
    EXPECT_EQ(vantor::common::format_progress_report({"code", 1024, 386407, 12.5}),
              "phase=code sent=1024 total=386407 seconds=12.500\n");
    EXPECT_EQ(vantor::common::format_progress_report({"verdict", 0, 0, 0.0004}),
              "phase=verdict sent=0 total=0 seconds=0.000\n");
}

TEST(ManyProgressReport, WholeLinesOnly) {
    vantor::common::ProgressReport report;
    ASSERT_TRUE(vantor::common::parse_progress_report("phase=code sent=1024 total=386407 seconds=12.500", report));
    EXPECT_EQ(report.phase, "code");
    EXPECT_EQ(report.sent, 1024u);
    EXPECT_EQ(report.total, 386407u);
    EXPECT_DOUBLE_EQ(report.seconds, 12.5);
    for (const char* broken : {"", "phase=code sent=1024 total=386407", "phase=code sent=x total=1 seconds=1",
                               "phase= sent=1 total=1 seconds=1", "code 1024 386407 12.5"}) {
        vantor::common::ProgressReport untouched{"kept", 1, 2, 3};
        EXPECT_FALSE(vantor::common::parse_progress_report(broken, untouched)) << broken;
        EXPECT_EQ(untouched.phase, "kept") << broken;
    }
}

TEST(ManyBitRate, FromTheDosOptions) {
    const std::vector<std::pair<std::vector<std::string>, unsigned long>> cases{
        {{}, 57600},
        {{"/C=1"}, 57600},
        {{"/B=115200"}, 115200},
        {{"/b=11"}, 115200},
        {{"/B=9600"}, 9600},
        {{"/B=19200", "/Q"}, 19200},
        {{"/B=38"}, 38400},
        {{"/B=12345"}, 0},
    };
    for (const auto& [options, rate] : cases) {
        EXPECT_EQ(vantor::many::bit_rate_of_options(options), rate) << (options.empty() ? "" : options[0]);
    }
}

// Ports that cannot be had fail alone, each with its own message and exit
// code, and the run's exit code is the number of them.
TEST(ManyFailures, EachPortFailsAloneWithItsOwnMessage) {
    ScratchFolder scratch;
    const fs::path summary = fs::path(scratch.path()) / "summary.json";
    ChildProcess many({{VANTOR_MANY_EXECUTABLE, "--summary", summary.string(), "/nonexistent/ttyUSB0",
                        "tcp:127.0.0.1:1", scratch.path() + "/ttyUSB*", "--", "/B=11"},
                       {},
                       scratch.path()});
    ASSERT_TRUE(many.wait_for_exit(30s)) << many.out();
    EXPECT_EQ(many.exit_code(), 3) << many.out() << many.err();
    EXPECT_NE(many.out().find("3 of 3 ports failed"), std::string::npos) << many.out();

    const auto json = nlohmann::json::parse(std::ifstream(summary));
    EXPECT_EQ(json["exit_code"], 3);
    EXPECT_EQ(json["bit_rate"], 115200);
    ASSERT_EQ(json["ports"].size(), 3u) << json.dump(2);
    const auto& device = json["ports"][0];
    const auto& peer = json["ports"][1];
    const auto& pattern = json["ports"][2];
    EXPECT_EQ(device["port"], "serial:/nonexistent/ttyUSB0");
    EXPECT_EQ(device["exit_code"], 111);  // vantor's "no such device"
    EXPECT_NE(device["status"].get<std::string>().find("/nonexistent/ttyUSB0"), std::string::npos)
        << device.dump();
    EXPECT_EQ(peer["exit_code"], 115);  // vantor's "connection refused"
    EXPECT_NE(peer["status"].get<std::string>().find("127.0.0.1"), std::string::npos) << peer.dump();
    EXPECT_EQ(pattern["status"], "no device matches " + scratch.path() + "/ttyUSB*");
}

// vantor-many's exit code on each way out, with a stand-in vantor whose
// port names what it does: 0 only when every port was flashed and the
// summary written; else the number of ports not flashed (a port never
// started and one ended by a signal among them), at most 99, and at least
// 1 when the summary could not be written.  Each vantor gets the DOS
// options after "--" as they stand, without the "--".
TEST(ManyExitCodes, ZeroOnlyWhenEveryPortWasFlashedAndTheSummaryWritten) {
    struct Case {
        std::string what;
        std::vector<std::string> ports;  // tcp:WHAT:N, WHAT for the stand-in
        std::vector<std::string> options;
        bool summary_writable;
        int exit_code;
        std::vector<std::optional<int>> port_codes;  // nothing: never started
    };
    std::vector<Case> cases = {
        {"every port flashed", {"tcp:flashed:1", "tcp:flashed:2"}, {}, true, 0, {0, 0}},
        {"every port flashed, the summary not written", {"tcp:flashed:1", "tcp:flashed:2"}, {}, false, 1, {}},
        {"two failed, the summary not written", {"tcp:fails-7:1", "tcp:flashed:2", "tcp:fails-16:3"}, {}, false,
         2, {}},
        {"one failed, one ended by a signal", {"tcp:fails-7:1", "tcp:killed:2", "tcp:flashed:3"}, {}, true, 2,
         {7, 137, 0}},
        {"the run stopped before the second port", {"tcp:stops-the-run:1", "tcp:flashed:2"}, {"-j", "1"}, true,
         1, {0, std::nullopt}},
    };
    Case many_failed{"100 failed", {}, {}, true, 99, {}};
    for (int i = 1; i <= 100; ++i) {
        many_failed.ports.push_back("tcp:fails-1:" + std::to_string(i));
        many_failed.port_codes.push_back(1);
    }
    cases.push_back(many_failed);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchFolder scratch;
        const fs::path summary = fs::path(scratch.path()) / (c.summary_writable ? "" : "missing") / "summary.json";
        std::vector<std::string> argv{VANTOR_MANY_EXECUTABLE, "--vantor", VANTOR_STAND_IN, "--summary",
                                      summary.string()};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.insert(argv.end(), c.ports.begin(), c.ports.end());
        argv.insert(argv.end(), {"--", "/B=11", "--"});
        ChildProcess many({argv, {}, scratch.path()});
        ASSERT_TRUE(many.wait_for_exit(30s)) << many.out();
        EXPECT_EQ(many.exit_code(), c.exit_code) << many.out() << many.err();
        if (!c.summary_writable) {
            EXPECT_NE(many.err().find("vantor-many: cannot write the summary to " + summary.string() + ": "),
                      std::string::npos)
                << many.err();
            continue;
        }
        const auto json = nlohmann::json::parse(std::ifstream(summary));
        EXPECT_EQ(json["exit_code"], c.exit_code);
        ASSERT_EQ(json["ports"].size(), c.port_codes.size()) << json.dump(2);
        for (size_t i = 0; i < c.port_codes.size(); ++i) {
            const auto& entry = json["ports"][i];
            if (c.port_codes[i]) {
                EXPECT_EQ(entry["exit_code"], *c.port_codes[i]) << entry.dump();
                EXPECT_EQ(entry["status"], "given: --line=" + c.ports[i] + " /Q /P /B=11 --") << entry.dump();
            } else {
                EXPECT_TRUE(entry["exit_code"].is_null()) << entry.dump();
                EXPECT_EQ(entry["status"], "not started: the run was stopped");
            }
        }
    }
}

TEST(ManyFailures, ABadCommandLineIsOneClearLine) {
    ChildProcess no_ports({{VANTOR_MANY_EXECUTABLE}, {}, ""});
    ASSERT_TRUE(no_ports.wait_for_exit(10s));
    EXPECT_EQ(no_ports.exit_code(), 120);
    ChildProcess no_vantor({{VANTOR_MANY_EXECUTABLE, "--vantor", "/nonexistent/vantor", "tcp:h:1"}, {}, ""});
    ASSERT_TRUE(no_vantor.wait_for_exit(10s));
    EXPECT_EQ(no_vantor.exit_code(), 120);
    EXPECT_NE(no_vantor.err().find("cannot find the vantor program"), std::string::npos) << no_vantor.err();
}

}  // namespace

// ---- what vantor-many takes and keeps of its own ------------------------------

namespace {

// Terminals a pattern such as /dev/tty* matches are no modem's port: left
// out of a pattern, refused by name.  Twins of the devices (same numbers)
// are made in a scratch folder, so the test touches no real terminal.
TEST(ManyPortList, TerminalsAreNeverTakenForPorts) {
    if (geteuid() != 0) GTEST_SKIP() << "making device nodes needs root";
    ScratchFolder scratch;
    const std::string dir = scratch.path();
    struct Device {
        const char* name;
        unsigned major_number, minor_number;
        const char* refused;  // nullptr: a port
    };
    const Device devices[] = {
        {"ttyA-current", 5, 0, "not a port: it is the controlling terminal (/dev/tty)"},
        {"ttyB-console", 5, 1, "not a port: it is the system console"},
        {"ttyC-vc7", 4, 7, "not a port: it is a virtual console"},
        {"ttyD-serial", 4, 70, nullptr},  // ttyS6
        {"ttyE-usb", 188, 0, nullptr},    // ttyUSB0
    };
    for (const Device& d : devices)
        ASSERT_EQ(mknod((dir + "/" + d.name).c_str(), S_IFCHR | 0600, makedev(d.major_number, d.minor_number)), 0);

    const auto matched = vantor::many::expand_ports({dir + "/tty*"});
    ASSERT_EQ(matched.size(), 2u);
    EXPECT_EQ(matched[0].line, "serial:" + dir + "/ttyD-serial");
    EXPECT_EQ(matched[1].line, "serial:" + dir + "/ttyE-usb");
    for (const Device& d : devices) {
        SCOPED_TRACE(d.name);
        const auto named = vantor::many::expand_ports({dir + "/" + d.name});
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(named[0].problem, d.refused ? d.refused : "");
        EXPECT_EQ(named[0].line.empty(), d.refused != nullptr);
    }
    const auto only_terminals = vantor::many::expand_ports({dir + "/ttyA*"});
    ASSERT_EQ(only_terminals.size(), 1u);
    EXPECT_EQ(only_terminals[0].problem, "no serial port matches " + dir + "/ttyA* (only terminals do)");

    // The terminal the run is on, found by its device number: a child in a
    // session of its own takes a pseudo-terminal as its controlling one.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    struct stat st;
    ASSERT_EQ(stat(slave.c_str(), &st), 0);
    ASSERT_EQ(mknod((dir + "/ttyF-own").c_str(), S_IFCHR | 0600, st.st_rdev), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (setsid() < 0) _exit(2);
        const int fd = open(slave.c_str(), O_RDWR);  // the session's terminal now
        if (fd < 0) _exit(3);
        const auto own = vantor::many::expand_ports({dir + "/ttyF-own"});
        _exit(own.size() == 1 && own[0].problem == "not a port: it is the terminal vantor-many runs on" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the own terminal was taken for a port";
    close(master);
}

// vantor-many with the stand-in vantor, run through a shell that sets up
// what vantor-many inherits.
ChildProcess many_through_shell(const std::string& before, const std::vector<std::string>& arguments,
                                const std::string& directory) {
    std::string command = before + " exec \"$0\" --vantor \"$1\"";
    std::vector<std::string> argv{"/bin/bash", "-c", "", VANTOR_MANY_EXECUTABLE, VANTOR_STAND_IN};
    for (size_t i = 0; i < arguments.size(); ++i) command += " \"${" + std::to_string(i + 2) + "}\"";
    argv[2] = command;
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return ChildProcess({argv, {}, directory});
}

TEST(ManyChildren, NeverStopForGoodAndGetNothingOfVantorManysOwn) {
    ScratchFolder scratch;
    {
        SCOPED_TRACE("the terminal's stop signals");
        ChildProcess many({{VANTOR_MANY_EXECUTABLE, "--vantor", VANTOR_STAND_IN, "tcp:terminal-stops:1"},
                           {},
                           scratch.path()});
        ASSERT_TRUE(many.wait_for_exit(20s)) << "a child stopped and vantor-many waits for it";
        EXPECT_EQ(many.exit_code(), 0) << many.out();
    }
    {
        SCOPED_TRACE("a stopped child and a stopping signal");
        ChildProcess many({{VANTOR_MANY_EXECUTABLE, "--vantor", VANTOR_STAND_IN, "tcp:stopped:1"},
                           {},
                           scratch.path()});
        EXPECT_FALSE(many.wait_for_exit(500ms));
        many.send_signal(SIGTERM);
        ASSERT_TRUE(many.wait_for_exit(20s)) << "SIGTERM did not reach the stopped child";
    }
    {
        SCOPED_TRACE("a descriptor above 1023 that vantor-many inherits");
        ChildProcess many = many_through_shell("exec 1500>/dev/null;", {"tcp:descriptors:1"}, scratch.path());
        ASSERT_TRUE(many.wait_for_exit(20s));
        EXPECT_EQ(many.exit_code(), 0) << many.out() << many.err();
    }
    {
        SCOPED_TRACE("more ports than the open-files limit has descriptors for");
        std::vector<std::string> ports;
        for (int i = 1; i <= 40; ++i) ports.push_back("tcp:flashed:" + std::to_string(i));
        ChildProcess many = many_through_shell("ulimit -n 48;", ports, scratch.path());
        ASSERT_TRUE(many.wait_for_exit(60s));
        EXPECT_EQ(many.exit_code(), 0) << many.out() << many.err();
        EXPECT_EQ(many.out().find("cannot make a pipe"), std::string::npos) << many.out();
    }
}

TEST(ManySummary, GoesWhereverItIsSentAndKeepsEveryByteOfAName) {
    ScratchFolder scratch;
    {
        SCOPED_TRACE("standard output, a pipe");
        ChildProcess many({{VANTOR_MANY_EXECUTABLE, "--vantor", VANTOR_STAND_IN, "--summary", "/dev/stdout",
                            "tcp:flashed:1"},
                           {},
                           scratch.path()});
        ASSERT_TRUE(many.wait_for_exit(20s));
        EXPECT_EQ(many.exit_code(), 0) << many.err();
        EXPECT_NE(many.out().find("\"port\": \"tcp:flashed:1\""), std::string::npos) << many.out();
    }
    {
        SCOPED_TRACE("a FIFO nobody reads");
        const std::string fifo = (fs::path(scratch.path()) / "fifo").string();
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        ChildProcess many({{VANTOR_MANY_EXECUTABLE, "--vantor", VANTOR_STAND_IN, "--summary", fifo, "tcp:flashed:1"},
                           {},
                           scratch.path()});
        ASSERT_TRUE(many.wait_for_exit(20s)) << "vantor-many waits for a reader of its summary";
        EXPECT_EQ(many.exit_code(), 1);
        EXPECT_NE(many.err().find("it is a FIFO that no program is reading"), std::string::npos) << many.err();
    }
    {
        SCOPED_TRACE("a port name that is not UTF-8");
        const fs::path summary = fs::path(scratch.path()) / "summary.json";
        const std::string name = "/nonexistent/tty\xff\x01";
        ChildProcess many({{VANTOR_MANY_EXECUTABLE, "--summary", summary.string(), name}, {}, scratch.path()});
        ASSERT_TRUE(many.wait_for_exit(30s));
        EXPECT_EQ(many.exit_code(), 1) << many.err();
        const auto json = nlohmann::json::parse(std::ifstream(summary));
        ASSERT_EQ(json["ports"].size(), 1u);
        // "serial:/nonexistent/tty", FF, 01 in hexadecimal.
        EXPECT_EQ(json["ports"][0]["port_hex"], "73657269616c3a2f6e6f6e6578697374656e742f747479ff01");
        EXPECT_EQ(json["ports"][0]["port"], "serial:/nonexistent/tty\xef\xbf\xbd\x01");
    }
}

}  // namespace

namespace {

// A vantor that keeps vantor-many's arguments but takes the line given
// here (the last --line wins): the built-in modem runs a whole download in
// virtual time, and none is a line where nothing answers.
fs::path vantor_on(const ScratchFolder& scratch, const std::string& extra) {
    const fs::path wrapper = fs::path(scratch.path()) / "vantor";
    std::ofstream(wrapper) << "#!/bin/sh\nexec " << VANTOR_EXECUTABLE << " \"$@\" " << extra << "\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    return wrapper;
}

std::string hex16(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// A port's status is vantor's final message and hint, whatever its output
// ended with (on the built-in modem, a line after the final message).
TEST(ManyStatus, IsTheProgramsFinalMessageAndHintWithTimesAndTheFirmware) {
    struct Case {
        std::string line;
        int exit_code;
        std::string status;
    };
    const Case cases[] = {
        {"--line=modem", 0, "Modem reports successful download!"},
        {"--line=modem --modem=platform=5", 16, "ERROR(16) Modem platform not compatible with VANTOR"},
        {"--line=none", 15,
         "ERROR(15) Handshake failed; hint: nothing is attached to the serial port (--line=none); name the "
         "modem's line with --line="},
    };
    unsigned long code_bytes = 0;
    for (uint16_t block = 0; block < CODE_BLOCK_COUNT; ++block) code_bytes += CODE_IMAGE[block].length;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ScratchFolder scratch;
        const fs::path summary = fs::path(scratch.path()) / "summary.json";
        ChildProcess many({{VANTOR_MANY_EXECUTABLE, "--vantor", vantor_on(scratch, c.line).string(), "--summary",
                            summary.string(), "tcp:127.0.0.1:1"},
                           {},
                           scratch.path()});
        ASSERT_TRUE(many.wait_for_exit(60s)) << many.out();
        // The final table's row: port, exit code in four places, status.
        char code[8];
        std::snprintf(code, sizeof code, "%4d", c.exit_code);
        EXPECT_NE(many.out().find("tcp:127.0.0.1:1  " + std::string(code) + "  " + c.status + "\n"), std::string::npos)
            << many.out();
        const auto json = nlohmann::json::parse(std::ifstream(summary));
        ASSERT_EQ(json["ports"].size(), 1u);
        const auto& port = json["ports"][0];
        EXPECT_EQ(port["exit_code"], c.exit_code);
        EXPECT_EQ(port["status"], c.status);
        // UTC to the millisecond; the end not before the start.
        const std::string started = port["started_at"], ended = port["ended_at"];
        const std::regex utc("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}Z");
        EXPECT_TRUE(std::regex_match(started, utc)) << started;
        EXPECT_TRUE(std::regex_match(ended, utc)) << ended;
        EXPECT_LE(started, ended);
        const auto& firmware = port["firmware"];
        EXPECT_EQ(firmware["loader_bytes"], LOADER_IMAGE_LENGTH) << firmware.dump();
        EXPECT_EQ(firmware["code_bytes"], code_bytes);
        EXPECT_EQ(firmware["code_blocks"], CODE_BLOCK_COUNT);
        EXPECT_EQ(firmware["code_crc"], hex16(EXPECTED_IMAGE_CRC));
        EXPECT_EQ(firmware["loader_crc"], hex16(EXPECTED_LOADER_CRC));
        EXPECT_EQ(firmware["loader_flash_check"], hex16(LOADER_FLASH_CHECK));
        EXPECT_EQ(firmware["code_flash_check"], hex16(CODE_FLASH_CHECK));
        EXPECT_NE(firmware["source"].get<std::string>().find("reference firmware"), std::string::npos);
    }
}

// A child that ends without a word on its feed (no vantor at all) is
// reported with its exit code and the last line of its standard error.
TEST(ManyStatus, AChildThatSaysNothingOnItsFeedIsReportedByItsLastWords) {
    ScratchFolder scratch;
    const fs::path not_vantor = fs::path(scratch.path()) / "vantor";
    std::ofstream(not_vantor) << "#!/bin/sh\necho 'loading...' >&2\necho 'no such modem program here' >&2\nexit 9\n";
    fs::permissions(not_vantor, fs::perms::owner_all);
    const fs::path summary = fs::path(scratch.path()) / "summary.json";
    ChildProcess many({{VANTOR_MANY_EXECUTABLE, "--vantor", not_vantor.string(), "--summary", summary.string(),
                        "tcp:127.0.0.1:1"},
                       {},
                       scratch.path()});
    ASSERT_TRUE(many.wait_for_exit(30s)) << many.out();
    const auto json = nlohmann::json::parse(std::ifstream(summary));
    EXPECT_EQ(json["ports"][0]["exit_code"], 9);
    EXPECT_EQ(json["ports"][0]["status"], "ended with exit code 9 and no final message: no such modem program here");
    EXPECT_TRUE(json["ports"][0]["firmware"].is_null());
}

// Before any modem erases, Ctrl-C stops every port at once, as vantor
// does; the run then exits 130 and says nothing of lost firmware.
TEST(ManyCtrlC, BeforeAnyEraseStopsAtOnceAndExits130) {
    ScratchFolder scratch;
    const fs::path summary = fs::path(scratch.path()) / "summary.json";
    // Real time on a line where nothing answers: a handshake of 10 s.
    ChildProcess many({{VANTOR_MANY_EXECUTABLE, "-j", "1", "--vantor",
                        vantor_on(scratch, "--line=none --clock=real").string(), "--summary", summary.string(),
                        "tcp:127.0.0.1:1", "tcp:127.0.0.1:2"},
                       {},
                       scratch.path()});
    ASSERT_TRUE(many.wait_for_output("  handshake", 10s)) << many.out();
    many.send_signal(SIGINT);
    ASSERT_TRUE(many.wait_for_exit(5s)) << many.out();
    EXPECT_EQ(many.exit_code(), 130) << many.out();
    EXPECT_NE(many.out().find("vantor-many: stopping; no further ports will be started\n"), std::string::npos)
        << many.out();
    EXPECT_EQ(many.out().find("without firmware"), std::string::npos) << many.out();
    const auto json = nlohmann::json::parse(std::ifstream(summary));
    EXPECT_EQ(json["exit_code"], 130);
    EXPECT_EQ(json["ports"][0]["exit_code"], 130);
    EXPECT_EQ(json["ports"][0]["status"], "stopped by Ctrl-C");
    EXPECT_EQ(json["ports"][1]["status"], "not started: the run was stopped");
}

}  // namespace

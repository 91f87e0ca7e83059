// Whole downloads on the wall clock: the host vantor on one end of a
// pseudo-terminal pair or a TCP connection, vantor-modem on the other, at
// 115200 bit/s.  The modem's own timings are short; the program's are its
// own (a 4 s reset wait, a 4 s pause before the configuration replay), so
// a run takes about 45 s, most of it the 386 KiB code image on the line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "carried_images.h"
#include "child_process.h"
#include "line_model/line_model_log.h"
#include "new_firmware_program.h"
#include "payload/image.h"
#include "base/status.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint32_t RATE = 115200;
constexpr uint32_t FLASH_BASE = 0x80000;
constexpr uint32_t FLASH_SIZE = 0x80000;
// The check word the modem writes itself in the code phase.
constexpr uint32_t CHECK_WORD_FIRST = 0xF7FFC;
constexpr uint32_t CHECK_WORD_LAST = 0xF7FFF;
// The program's own waits on the wall clock: the reset wait between the
// phases and the pause before the configuration replay.
constexpr auto PROGRAM_PAUSES = 8s;

#ifdef VANTOR_MODEM_EXECUTABLE
constexpr const char* MODEM_PROGRAM = VANTOR_MODEM_EXECUTABLE;
#else
constexpr const char* MODEM_PROGRAM = nullptr;
#endif

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class RealTimeLine : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MODEM_PROGRAM) GTEST_SKIP() << "this build has no vantor-modem";
        std::string pattern = (fs::temp_directory_path() / "vantor-lines-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::ofstream(dir_ / "jox.cfg") << "ATZ\r\nATI0\r\n";
    }

    void TearDown() override {
        if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
        if (HasFailure() && !dir_.empty()) std::cerr << "files of the run kept in " << dir_ << "\n";
    }

    // vantor-modem serving one session on `link` with short timings of its
    // own; the strict modem keeps its preset's buffer and stalls.
    ChildProcess::Setup modem_setup(const std::vector<std::string>& link, bool strict = false) const {
        ChildProcess::Setup setup;
        setup.argv = {MODEM_PROGRAM, "--once", "--rate", std::to_string(RATE),
                      "--erase-time", "300ms", "--crc-time", "300ms",
                      "--loader-restart", "500ms", "--firmware-restart", "1s"};
        if (strict) {
            setup.argv.insert(setup.argv.end(), {"--preset", "strict"});
        } else {
            // A programming stall every 64 KiB long enough to fill the
            // buffer to XOFF, with the marks far apart: each pause is one
            // XOFF and, well after it, one XON, however the two processes'
            // scheduling bunches the bytes up.
            setup.argv.insert(setup.argv.end(), {"--buffer", "1024", "--xoff-at", "512", "--xon-at", "16",
                                                 "--sector-stall", "60ms"});
        }
        setup.argv.insert(setup.argv.end(), {
                      "--summary", (dir_ / "summary.json").string(),
                      "--flash-out", (dir_ / "flash.bin").string(),
                      "--log", (dir_ / "modem.log").string()});
        setup.argv.insert(setup.argv.end(), link.begin(), link.end());
        return setup;
    }

    // vantor at 115200 bit/s on `line`, in the folder with jox.cfg.
    ChildProcess::Setup vantor_setup(const std::string& line) const {
        return {{VANTOR_EXECUTABLE, "/P", "/B=11"}, {{"VANTOR_LINE", line}}, dir_.string()};
    }

    // Waits for both programs and checks a good download: exit 0, the
    // configuration replayed and answered, the modem's flash equal to the
    // code image, and a run no shorter than the line and the program's
    // waits take on the wall clock.
    // `after_vantor` runs once vantor has ended (a line model in between
    // is stopped there, so that the modem sees the line go).
    void expect_whole_download(ChildProcess& vantor, ChildProcess& modem,
                               std::chrono::steady_clock::time_point started,
                               const std::function<void()>& after_vantor = nullptr) {
        ASSERT_TRUE(vantor.wait_for_exit(240s)) << vantor.out();
        if (after_vantor) after_vantor();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(vantor.exit_code(), 0) << vantor.out() << vantor.err();
        EXPECT_NE(vantor.out().find("Now running configuration file..."), std::string::npos)
            << vantor.out();
        EXPECT_NE(vantor.out().find("VANTOR emulated modem"), std::string::npos) << vantor.out();
        EXPECT_NE(vantor.out().find("Modem reports successful download!"), std::string::npos);

        // The modem ends its one session when vantor lets go of the line.
        if (!modem.wait_for_exit(10s)) {
            modem.kill_now(SIGTERM);
            ADD_FAILURE() << "vantor-modem did not end its session when vantor ended";
        }

        const std::string flash = read_file(dir_ / "flash.bin");
        ASSERT_EQ(flash.size(), FLASH_SIZE);
        int differences = 0;
        for (const auto& [address, value] : record_placement(carried_code_image())) {
            if (address >= CHECK_WORD_FIRST && address <= CHECK_WORD_LAST) continue;
            if (static_cast<uint8_t>(flash[address - FLASH_BASE]) != value) ++differences;
        }
        EXPECT_EQ(differences, 0) << "flash bytes that differ from the code image";

        const auto summary = nlohmann::json::parse(read_file(dir_ / "summary.json"));
        ASSERT_EQ(summary["sessions"].size(), 1u) << summary.dump(2);
        const auto& session = summary["sessions"][0];
        ASSERT_EQ(session["phases"].size(), 2u) << session.dump(2);
        EXPECT_EQ(session["commands"].size(), 2u) << session.dump(2);
        const auto& code = session["phases"][1];
        EXPECT_EQ(code["bytes_received"].get<uint64_t>(), carried_code_image().size());
        EXPECT_EQ(code["checksum_errors"].get<uint64_t>(), 0u);
        for (const auto& phase : session["phases"]) EXPECT_EQ(phase["overruns"].get<uint64_t>(), 0u);
        EXPECT_EQ(code["verdict"].get<int>(), ST_DOWNLOAD_OK);

        // On the wall clock the images need their time on the line, and
        // the program's waits theirs.
        const double line_seconds =
            10.0 * (static_cast<double>(LOADER_IMAGE_LENGTH) + carried_code_image().size()) / RATE;
        EXPECT_GE(std::chrono::duration<double>(took).count(),
                  line_seconds + std::chrono::duration<double>(PROGRAM_PAUSES).count());

        for (const auto& phase : session["phases"]) {
            const std::string name = phase["phase"].dump();
            const double utilisation = phase["line_utilisation"].get<double>();
            RecordProperty("line_utilisation_" + phase["phase"].get<std::string>(),
                           std::to_string(utilisation));
            std::cout << "line utilisation, " << name << " phase at " << RATE
                      << " bit/s: " << utilisation * 100 << " %, "
                      << phase["xoff_count"] << " XOFF\n";
        }
    }

    fs::path dir_;
};

TEST_F(RealTimeLine, WholeDownloadThroughAPseudoTerminal) {
    ChildProcess modem(modem_setup({"--pty"}));
    ASSERT_TRUE(modem.wait_for_output("\n", 10s)) << modem.err();
    const std::string path = modem.out().substr(0, modem.out().find('\n'));
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;

    const auto started = std::chrono::steady_clock::now();
    ChildProcess vantor(vantor_setup("serial:" + path));
    expect_whole_download(vantor, modem, started);
}

TEST_F(RealTimeLine, WholeDownloadOverTcp) {
    const fs::path port_file = dir_ / "port";
    ChildProcess modem(modem_setup({"--port", "0", "--port-file", port_file.string()}));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(port_file) && std::chrono::steady_clock::now() < deadline) {
        modem.wait_for_output("never printed", 50ms);
    }
    ASSERT_TRUE(fs::exists(port_file)) << modem.err();
    const int port = std::stoi(read_file(port_file));

    const auto started = std::chrono::steady_clock::now();
    ChildProcess vantor(vantor_setup("tcp:127.0.0.1:" + std::to_string(port)));
    expect_whole_download(vantor, modem, started);
}

// The strict modem (32 bytes of room above its XOFF mark, a 60 ms stall
// every 16 KiB) through the line model acting as a 16550 port and as
// adapters whose chip stops at XOFF itself: each download completes with no
// byte lost to a full buffer, the stalls paced by XOFF and XON.  (An
// adapter whose chip cannot stop, its XOFF 4 ms late and 32 bytes in its
// chip, sends some 80 bytes after an XOFF at 115200 bit/s: more than such
// a modem has room for, whatever the program does.)
class RealTimeLineModel : public RealTimeLine, public ::testing::WithParamInterface<const char*> {};

TEST_P(RealTimeLineModel, WholeDownloadAgainstTheStrictModem) {
    ChildProcess modem(modem_setup({"--pty"}, true));
    ASSERT_TRUE(modem.wait_for_output("\n", 10s)) << modem.err();
    const std::string modem_pty = modem.out().substr(0, modem.out().find('\n'));
    const fs::path log = dir_ / "line.log";
    ChildProcess line({{VANTOR_LINE_MODEL_EXECUTABLE, "--class", GetParam(), "--modem", modem_pty, "--log",
                        log.string()},
                       {},
                       dir_.string()});
    ASSERT_TRUE(line.wait_for_output("\n", 10s)) << line.err();
    const std::string path = line.out().substr(0, line.out().find('\n'));

    const auto started = std::chrono::steady_clock::now();
    ChildProcess vantor(vantor_setup("serial:" + path));
    expect_whole_download(vantor, modem, started, [&] {
        line.signal_now(SIGTERM);
        EXPECT_TRUE(line.wait_for_exit(10s));
    });
    // The line carried each of the modem's pauses (the modem's own count).
    const auto pauses = line_model::bytes_after_each_xoff(line_model::read_log(log.string()));
    const auto summary = nlohmann::json::parse(read_file(dir_ / "summary.json"));
    uint64_t xoffs = 0;
    for (const auto& phase : summary["sessions"][0]["phases"]) xoffs += phase["xoff_count"].get<uint64_t>();
    EXPECT_GE(xoffs, 10u);
    EXPECT_EQ(pauses.size(), xoffs);
}

// A run cut short (the relay killed along with a failed test) still leaves
// the line model's record of what it carried: its log is written out as it
// goes, not only when it is stopped.
TEST_F(RealTimeLine, TheLineModelsLogHoldsWhatItCarriedBeforeItWasKilled) {
    const int modem = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(modem, 0);
    ASSERT_EQ(grantpt(modem), 0);
    ASSERT_EQ(unlockpt(modem), 0);
    const fs::path log = dir_ / "line.log";
    ChildProcess line({{VANTOR_LINE_MODEL_EXECUTABLE, "--class", "plain", "--modem", ptsname(modem), "--log",
                        log.string()},
                       {},
                       dir_.string()});
    ASSERT_TRUE(line.wait_for_output("\n", 10s)) << line.err();
    const std::string path = line.out().substr(0, line.out().find('\n'));
    const int pc = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(pc, 0) << path;
    termios raw{};
    ASSERT_EQ(tcgetattr(pc, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(pc, TCSANOW, &raw), 0);
    const std::string sent(100, 'U');
    ASSERT_EQ(write(pc, sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));

    // The relay carries the bytes (some 9 ms at 115200 bit/s), then idles.
    size_t carried = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (carried < sent.size() && std::chrono::steady_clock::now() < deadline) {
        carried = 0;
        for (const line_model::LoggedByte& b : line_model::read_log(log.string())) carried += b.direction == 'T';
        if (carried < sent.size()) std::this_thread::sleep_for(10ms);
    }
    line.kill_now(SIGKILL);
    EXPECT_EQ(carried, sent.size());
    close(pc);
    close(modem);
}

INSTANTIATE_TEST_SUITE_P(Lines, RealTimeLineModel, ::testing::Values("16550", "ftdi", "cp210x"),
                         [](const auto& info) { return std::string(info.param) == "16550" ? std::string("uart16550") : std::string(info.param); });

// vantor --firmware: a firmware of random bytes made with objcopy, flashed
// in place of the carried one.
TEST_F(RealTimeLine, AFirmwareGivenAtRunTimeReachesTheFlashThroughAPseudoTerminal) {
    const support::NewFirmware firmware = support::make_new_firmware(dir_, 24000, 1500);
    ASSERT_EQ(firmware.problem, "");
    ChildProcess modem(modem_setup({"--pty"}));
    ASSERT_TRUE(modem.wait_for_output("\n", 10s)) << modem.err();
    const std::string path = modem.out().substr(0, modem.out().find('\n'));
    ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;

    ChildProcess vantor({{VANTOR_EXECUTABLE, "/P", "/B=11",
                          "--firmware=" + firmware.loader_hex.string() + "," + firmware.code_hex.string()},
                         {{"VANTOR_LINE", "serial:" + path}, {"VANTOR_CP437", "raw"}},
                         dir_.string()});
    ASSERT_TRUE(vantor.wait_for_exit(120s)) << vantor.out();
    EXPECT_EQ(vantor.exit_code(), 0) << vantor.out() << vantor.err();
    EXPECT_NE(vantor.err().find("; flashing " + firmware.loader_hex.string() + " (loader) and "), std::string::npos)
        << vantor.err();
    if (!modem.wait_for_exit(10s)) {
        modem.kill_now(SIGTERM);
        ADD_FAILURE() << "vantor-modem did not end its session when vantor ended";
    }
    support::ModemSession session;
    session.summary = nlohmann::json::parse(read_file(dir_ / "summary.json"), nullptr, false);
    session.flash = read_file(dir_ / "flash.bin");
    EXPECT_EQ(support::new_firmware_download_problem(firmware, session, vantor.out()), "") << session.summary.dump(2);
}

// The far end goes away while the code image streams: a pty whose modem
// is killed, a TCP peer that hangs up.  From then on the serial port takes
// no more bytes, so the program's stall limit (180 ticks, about 10 s) ends
// the run with ST_NOT_RESPONDING, instead of the rest of the image draining
// into nothing first.
TEST_F(RealTimeLine, AFarEndThatGoesMidStreamEndsTheRunWithNotRespondingWithin15s) {
    struct Case {
        const char* what;
        bool tcp;
    };
    for (const Case c : {Case{"pty, modem killed", false}, Case{"TCP, peer hangs up", true}}) {
        SCOPED_TRACE(c.what);
        std::string line;
        std::string gone;
        std::unique_ptr<ChildProcess> modem;
        if (c.tcp) {
            const fs::path port_file = dir_ / "port";
            fs::remove(port_file);
            // The modem hangs up a little way into the code image.
            modem = std::make_unique<ChildProcess>(
                modem_setup({"--port", "0", "--port-file", port_file.string(), "--fault",
                             "drop@code:60000"}));
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!fs::exists(port_file) && std::chrono::steady_clock::now() < deadline) {
                modem->wait_for_output("never printed", 50ms);
            }
            ASSERT_TRUE(fs::exists(port_file)) << modem->err();
            line = "tcp:127.0.0.1:" + std::to_string(std::stoi(read_file(port_file)));
            gone = "TCP peer";
        } else {
            modem = std::make_unique<ChildProcess>(modem_setup({"--pty"}));
            ASSERT_TRUE(modem->wait_for_output("\n", 10s)) << modem->err();
            const std::string path = modem->out().substr(0, modem->out().find('\n'));
            line = "serial:" + path;
            gone = "serial device " + path + " is gone";
        }
        ChildProcess vantor(vantor_setup(line));
        ASSERT_TRUE(vantor.wait_for_output("Transmitting Modem Code...", 60s)) << vantor.out();
        if (!c.tcp) {
            vantor.wait_for_output("never printed", 3s);
            modem->kill_now(SIGKILL);
        } else {
            ASSERT_TRUE(vantor.wait_for_output(" is gone", 30s, true)) << vantor.err();
        }
        const auto lost = std::chrono::steady_clock::now();

        ASSERT_TRUE(vantor.wait_for_exit(30s)) << vantor.out();
        const auto took = std::chrono::steady_clock::now() - lost;
        EXPECT_EQ(vantor.exit_code(), ST_NOT_RESPONDING) << vantor.out() << vantor.err();
        EXPECT_NE(vantor.out().find("ERROR(13)"), std::string::npos) << vantor.out();
        EXPECT_NE(vantor.err().find(gone), std::string::npos) << vantor.err();
        EXPECT_NE(vantor.err().find("hint: the "), std::string::npos) << vantor.err();
        EXPECT_LT(took, 15s);
        // The stall limit itself runs on the wall clock.
        EXPECT_GE(took, 8s);
    }
}

// SIGINT (what a shell's Ctrl-C sends) during the download: the first only
// warns and the download goes on; two more within three seconds stop it,
// with the serial device's settings and exclusive hold put back.
TEST_F(RealTimeLine, ThreeCtrlCsStopADownloadAndPutTheDeviceBack) {
    ChildProcess modem(modem_setup({"--pty"}));
    ASSERT_TRUE(modem.wait_for_output("\n", 10s)) << modem.err();
    const std::string path = modem.out().substr(0, modem.out().find('\n'));
    // Held open by the test, so that the device outlives vantor-modem's
    // session (it ends when vantor lets go) and can be looked at afterwards.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);

    ChildProcess vantor(vantor_setup("serial:" + path));
    ASSERT_TRUE(vantor.wait_for_output("Transmitting Modem Code...", 60s)) << vantor.out();
    vantor.signal_now(SIGINT);
    ASSERT_TRUE(vantor.wait_for_output("twice more within 3 seconds", 5s, true)) << vantor.err();
    EXPECT_FALSE(vantor.wait_for_exit(1500ms)) << "one Ctrl-C does not stop a download";
    // Apart, as a user presses keys: signals of one kind sent together
    // arrive as one.
    vantor.signal_now(SIGINT);
    vantor.wait_for_output("never printed", 300ms);
    vantor.signal_now(SIGINT);
    ASSERT_TRUE(vantor.wait_for_exit(5s));
    EXPECT_EQ(vantor.exit_code(), 130) << vantor.err();
    EXPECT_NE(vantor.err().find("\nvantor: stopped by Ctrl-C during the download"), std::string::npos)
        << vantor.err();
    EXPECT_EQ(vantor.out().find("Modem reports successful download!"), std::string::npos);

    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    int exclusive = 1;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    close(fd);
    EXPECT_EQ(exclusive, 0) << "the device is no longer held exclusively";
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before)) << "the device's own rate is back";
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    modem.kill_now(SIGTERM);
}

}  // namespace

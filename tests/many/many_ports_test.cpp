// Eight modems at once: eight pseudo-terminals, each with a vantor-modem of
// its own, flashed by one vantor-many call at 115200 bit/s.  Two of the
// modems are set to fail, one of another platform and one that reports a
// write error in the code image; the other six must end with exactly the
// carried firmware in their flash.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "carried_flash.h"
#include "child_process.h"
#include "scratch_folder.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct ModemSetting {
    std::vector<std::string> extra;  // settings that make it fail, if any
    int exit_code;                   // what vantor ends with on it
    std::string status;              // the start of the port's final status
};

const std::vector<ModemSetting> MODEMS{
    {{}, 0, "Modem reports successful download!"},
    {{}, 0, "Modem reports successful download!"},
    {{"--platform", "5"}, 16, "ERROR(16)"},
    {{}, 0, "Modem reports successful download!"},
    {{}, 0, "Modem reports successful download!"},
    {{"--fault", "report:28@code:150000"}, 28, "ERROR(28)"},
    {{}, 0, "Modem reports successful download!"},
    {{}, 0, "Modem reports successful download!"},
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class ManyPorts : public ::testing::Test {
protected:
    void TearDown() override {
        if (HasFailure()) scratch_.keep_for_inspection();
    }

    ChildProcess::Setup modem_setup(size_t index) const {
        const fs::path own = dir() / ("modem" + std::to_string(index));
        fs::create_directories(own);
        ChildProcess::Setup setup;
        setup.argv = {VANTOR_MODEM_EXECUTABLE, "--pty", "--once", "--rate", "115200",
                      "--erase-time", "300ms", "--crc-time", "300ms",
                      "--loader-restart", "500ms", "--firmware-restart", "1s",
                      // Eight downloads share the machine with each other
                      // and their modems: a receive buffer deep enough for
                      // a late process's burst, as in the single-line runs.
                      "--buffer", "1024", "--xoff-at", "512", "--xon-at", "16",
                      "--summary", (own / "summary.json").string(),
                      "--flash-out", (own / "flash.bin").string(),
                      "--log", (own / "modem.log").string()};
        const auto& extra = MODEMS[index].extra;
        setup.argv.insert(setup.argv.end(), extra.begin(), extra.end());
        return setup;
    }

    fs::path dir() const { return scratch_.path(); }

    ScratchFolder scratch_{"vantor-many-ports"};
};

TEST_F(ManyPorts, SixGoodFlashesAndTwoFailuresWithTheirOwnCodes) {
    std::vector<std::unique_ptr<ChildProcess>> modems;
    std::vector<std::string> ports;
    for (size_t i = 0; i < MODEMS.size(); ++i) {
        modems.push_back(std::make_unique<ChildProcess>(modem_setup(i)));
        ASSERT_TRUE(modems.back()->wait_for_output("\n", 10s)) << modems.back()->err();
        const std::string& out = modems.back()->out();
        ports.push_back("serial:" + out.substr(0, out.find('\n')));
    }

    const fs::path summary = dir() / "many.json";
    ChildProcess::Setup many{{VANTOR_MANY_EXECUTABLE, "--vantor", VANTOR_EXECUTABLE, "--summary", summary.string()}, {}, scratch_.path()};
    many.argv.insert(many.argv.end(), ports.begin(), ports.end());
    many.argv.insert(many.argv.end(), {"--", "/B=11"});
    ChildProcess run(many);
    ASSERT_TRUE(run.wait_for_exit(300s)) << run.out();
    EXPECT_EQ(run.exit_code(), 2) << run.out() << run.err();

    // The table names each port with its code and status, and the two that failed.
    const std::string& table = run.out();
    EXPECT_NE(table.find("2 of 8 ports failed: " + ports[2] + ", " + ports[5]), std::string::npos) << table;

    const auto json = nlohmann::json::parse(read_file(summary));
    EXPECT_EQ(json["exit_code"], 2);
    ASSERT_EQ(json["ports"].size(), MODEMS.size()) << json.dump(2);
    const std::vector<uint8_t> good_flash = support::flash_after_whole_download();
    for (size_t i = 0; i < MODEMS.size(); ++i) {
        const auto& entry = json["ports"][i];
        SCOPED_TRACE(ports[i]);
        EXPECT_EQ(entry["port"], ports[i]);
        EXPECT_EQ(entry["exit_code"], MODEMS[i].exit_code) << entry.dump();
        const std::string status = entry["status"];
        EXPECT_EQ(status.rfind(MODEMS[i].status, 0), 0u) << status;
        EXPECT_NE(table.find(status), std::string::npos) << table;
        if (MODEMS[i].exit_code != 0) continue;

        // The modem ends its one session once vantor lets go of the line.
        if (!modems[i]->wait_for_exit(15s)) modems[i]->kill_now(SIGTERM);
        const std::string flash = read_file(dir() / ("modem" + std::to_string(i)) / "flash.bin");
        EXPECT_EQ(support::first_difference(flash, good_flash), "");
        // Line use of the code image's stream, as the progress feed saw it:
        // never above the line's 8N1 byte rate (but for the rounding of the
        // clock's nanoseconds).
        EXPECT_GT(entry["line_use"].get<double>(), 0.5) << entry.dump();
        EXPECT_LE(entry["line_use"].get<double>(), 1.0001) << entry.dump();
    }
}

}  // namespace

namespace {

// Ctrl-C reaches every vantor, which keeps to its own rules: during a
// download one press only warns and the downloads go on; two more within
// three seconds stop them, each vantor ending with 130 and putting its
// device back, and vantor-many with 130.  Ports not yet started are never
// started.
TEST_F(ManyPorts, CtrlCDuringTheDownloadsWarnsThenStopsThemAll) {
    std::vector<std::unique_ptr<ChildProcess>> modems;
    std::vector<std::string> ports;
    for (size_t i = 0; i < 2; ++i) {
        modems.push_back(std::make_unique<ChildProcess>(modem_setup(i)));
        ASSERT_TRUE(modems.back()->wait_for_output("\n", 10s)) << modems.back()->err();
        const std::string& out = modems.back()->out();
        ports.push_back("serial:" + out.substr(0, out.find('\n')));
    }
    ports.push_back("serial:/dev/never-started");

    const fs::path summary = dir() / "many.json";
    ChildProcess::Setup many{{VANTOR_MANY_EXECUTABLE, "--vantor", VANTOR_EXECUTABLE, "-j", "2", "--summary", summary.string()}, {}, scratch_.path()};
    many.argv.insert(many.argv.end(), ports.begin(), ports.end());
    many.argv.insert(many.argv.end(), {"--", "/B=11"});
    ChildProcess run(many);
    // Plain lines: "serial:/dev/pts/N  code ..." once a code image flows.
    ASSERT_TRUE(run.wait_for_output("  code  ", 120s)) << run.out();
    run.send_signal(SIGINT);
    ASSERT_TRUE(run.wait_for_output("in progress", 1s)) << run.out();
    // One press only warns: both downloads are still running a second later.
    run.wait_for_output("never printed", 1s);
    EXPECT_TRUE(run.running()) << run.out();
    // (The final table, which would follow the stop, is not there yet.)
    EXPECT_EQ(run.out().find("exit  status"), std::string::npos) << run.out();
    // Two more within the three seconds, each one seen on its own.
    for (int press = 0; press < 2; ++press) {
        run.send_signal(SIGINT);
        run.wait_for_output("never printed", 400ms);
    }
    ASSERT_TRUE(run.wait_for_exit(30s)) << run.out();
    EXPECT_EQ(run.exit_code(), 130) << run.out();
    const auto json = nlohmann::json::parse(read_file(summary));
    ASSERT_EQ(json["ports"].size(), 3u) << json.dump(2);
    EXPECT_EQ(json["ports"][0]["exit_code"], 130) << json.dump(2);
    EXPECT_EQ(json["ports"][1]["exit_code"], 130) << json.dump(2);
    EXPECT_TRUE(json["ports"][2]["exit_code"].is_null()) << json.dump(2);
    EXPECT_EQ(json["ports"][2]["status"], "not started: the run was stopped");
    for (auto& modem : modems) modem->kill_now(SIGTERM);
}

}  // namespace

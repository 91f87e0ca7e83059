// The whole download from VANTOR.EXE in DOSBox, its COM2 joined over TCP to
// vantor-modem: both phases, the modem's verdicts and the configuration
// replay, through the real interrupt handlers of the DOS build.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "dosbox_harness.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using dosbox::DosResult;
using dosbox::DosRun;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// vantor-modem serving one session on a free loopback port.
class ModemProcess {
public:
    explicit ModemProcess(std::vector<std::string> extra = {}) {
        std::string pattern = (fs::temp_directory_path() / "vantor-modem-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            problem_ = "no directory for the modem";
            return;
        }
        directory_ = pattern;
        std::vector<std::string> args = {VANTOR_MODEM_EXE,
                                          "--port",
                                          "0",
                                          "--port-file",
                                          (directory_ / "port").string(),
                                          "--once",
                                          "--summary",
                                          (directory_ / "summary.json").string(),
                                          "--log",
                                          (directory_ / "modem.log").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            problem_ = "vantor-modem could not be started";
            pid_ = -1;
            return;
        }
        // The port file appears once the modem listens.
        for (int i = 0; i < 500 && port_ == 0; ++i) {
            std::istringstream text(read_file(directory_ / "port"));
            text >> port_;
            if (port_ == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (port_ == 0) {
            problem_ = "vantor-modem did not report its port";
        }
    }

    ~ModemProcess() {
        stop();
        std::error_code ignored;
        if (std::getenv("VANTOR_KEEP_DOSBOX_DIRS") == nullptr) {
            fs::remove_all(directory_, ignored);
        }
    }

    // Waits a little for the modem to end its session by itself, then
    // stops it.
    void stop() {
        if (pid_ <= 0) {
            return;
        }
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid_, SIGTERM);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    int port() const { return port_; }
    const std::string& problem() const { return problem_; }
    std::string log() const { return read_file(directory_ / "modem.log"); }
    nlohmann::json summary() const {
        return nlohmann::json::parse(read_file(directory_ / "summary.json"), nullptr, false);
    }

private:
    fs::path directory_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string problem_;
};

TEST(DosDownload, WholeFirmwareThenTheConfigurationFile) {
    // Over TCP the bytes carry no bit rate: the modem takes them at the
    // rate the program is told to use.  DOSBox hands the line's bytes to
    // TCP as its emulation runs, in bursts, so the modem's XOFF and XON
    // marks are set far enough apart that a burst cannot carry its buffer
    // across both at once; the pause after each flash sector fills it past
    // the XOFF mark.
    ModemProcess modem({"--rate", "115200", "--buffer", "2048", "--xoff-at", "512",
                        "--xon-at", "128", "--sector-stall", "100ms"});
    ASSERT_TRUE(modem.problem().empty()) << modem.problem();

    DosRun run;
    run.program = VANTOR_EXE;
    run.arguments = "/Q /B=115200";
    run.files = {{"JOX.CFG", "ATZ\r\nATI0\r\n"}};
    run.com2_tcp_port = modem.port();
    run.time_limit = std::chrono::seconds(280);
    DosResult r = dosbox::dosbox_run(run);
    modem.stop();

    ASSERT_TRUE(r.finished) << dosbox::describe(r) << "\nmodem log:\n" << modem.log();
    EXPECT_EQ(r.errorlevel, 0) << r.output << "\nmodem log:\n" << modem.log();
    EXPECT_NE(r.output.find("  Modem reports successful download!\r\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Now running configuration file..."), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("OK"), std::string::npos) << "the modem's answers echoed\n" << r.output;

    nlohmann::json summary = modem.summary();
    ASSERT_FALSE(summary.is_discarded()) << "no session summary\n" << modem.log();
    SCOPED_TRACE(summary.dump(2));
    ASSERT_EQ(summary["sessions"].size(), 1u);
    const nlohmann::json& phases = summary["sessions"][0]["phases"];
    ASSERT_EQ(phases.size(), 2u);
    const char* const names[] = {"loader", "code"};
    const uint64_t bytes[] = {9418, 386407};
    for (size_t i = 0; i < 2; ++i) {
        const nlohmann::json& phase = phases[i];
        EXPECT_EQ(phase["phase"], names[i]);
        EXPECT_EQ(phase["outcome"], "ok");
        EXPECT_EQ(phase["bytes_received"], bytes[i]);
        EXPECT_EQ(phase["checksum_errors"], 0);
        EXPECT_EQ(phase["check_value_computed"], phase["check_value_received"]);
        EXPECT_EQ(phase["verdict"], 20);
    }
    // The modem paced the code image at least once, and the program obeyed.
    EXPECT_GT(phases[1]["xoff_count"].get<uint64_t>(), 0u);
    EXPECT_EQ(phases[1]["overruns"], 0);
}

}  // namespace

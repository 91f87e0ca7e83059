// VANTOR.EXE on QEMU's PC against vantor-modem, its COM2 joined to the
// modem over TCP: the program's real machine code on an AT with a real PC
// BIOS, with the stand of stand/ in place of DOS.
//
// Each scenario is a test suite of its own (QEMU_SCENARIO) that runs QEMU
// once; its tests check what that run did.  Every scenario checks the
// outcome (return code, output, the modem's summary, the flash) and,
// separately, that the program left the machine as it found it: both
// 8259s, the UARTs' IER, OUT2, loopback and DLAB, and the vector table, as
// the stand compares them.  ctest runs one process per scenario, side by
// side.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "carried_flash.h"
#include "new_firmware_program.h"
#include "qemu_scenario.h"

namespace {

using support::CarriedImage;
using qemu::IsaUart;
using qemu::Scenario;
using qemu::ScenarioResult;
using namespace std::chrono_literals;

const char* const JOX_CFG = "ATZ\r\nATI0\r\n";
const char* const MODEM_IDENT = "VANTOR emulated modem";  // its answer to ATI0

const std::string BANNER_START = "\r\nMORVEN v3.04 18/11/98, ";
const std::string VALIDATION = "Validation sequence started...\r\nValidation sequence passed!\r\n";
const std::string LOOKING = "  Looking for modem...\r\n";
const std::string RESET_WAIT = "  Waiting for modem to reset...\r\n";
const std::string REPLAY_START =
    "\r\nWAITING FOR MODEM TO RESET...\r\nNow running configuration file...\r\n\r\n";
const std::string SUCCESS = "  Modem reports successful download!\r\n";
const std::string PROMPT = "DOWNLOAD USING THESE SETTINGS? (Y/N) : ";
const char BAR_BLOCK = '\xDB';

// Each piece appears in the text, each after the one before.  Returns the
// first piece that does not, or an empty text.
std::string missing_in_order(const std::string& text, const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const std::string& piece : pieces) {
        size_t found = text.find(piece, at);
        if (found == std::string::npos) {
            return piece;
        }
        at = found + piece.size();
    }
    return {};
}

size_t count_of(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) {
        ++n;
    }
    return n;
}

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A scenario's suite: QEMU runs once for all of its tests.
template <typename Self>
class ScenarioSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { result_ = std::make_unique<ScenarioResult>(qemu::run_scenario(Self::scenario())); }
    static void TearDownTestSuite() { result_.reset(); }

    void SetUp() override {
        ASSERT_TRUE(result_->problem.empty()) << result_->describe();
        ASSERT_TRUE(result_->program.finished) << result_->describe();
        EXPECT_TRUE(result_->program.unsupported_calls.empty()) << result_->program.report;
    }

    static const ScenarioResult& r() { return *result_; }
    static const std::string& out() { return result_->program.output; }

    // What the stand found changed after the program, and what it noted.
    static void expect_machine_as_found() {
        EXPECT_TRUE(result_->program.differences.empty()) << result_->program.report;
    }

private:
    static inline std::unique_ptr<ScenarioResult> result_;
};

#define QEMU_SCENARIO(Name)                           \
    class Name : public ScenarioSuite<Name> {         \
    public:                                           \
        static Scenario scenario();                   \
    };                                                \
    Scenario Name::scenario()

// What a good whole download leaves in the modem: both phases complete,
// every record accepted, the configuration lines answered, and the flash
// exactly as the carried code image (and the modem's check word) make it.
void expect_whole_download(const ScenarioResult& r, uint32_t rate) {
    EXPECT_EQ(r.program.return_code, 0) << r.describe();
    const std::string& out = r.program.output;
    const std::string replay = out.substr(std::min(out.size(), out.find(REPLAY_START)));
    EXPECT_TRUE(starts_with(replay, REPLAY_START)) << out;
    EXPECT_NE(replay.find(MODEM_IDENT), std::string::npos) << "the answer to ATI0 shown\n" << replay;
    EXPECT_TRUE(ends_with(replay, SUCCESS)) << replay;

    const nlohmann::json& phases = r.phases();
    ASSERT_EQ(phases.size(), 2u) << r.describe();
    const char* const names[] = {"loader", "code"};
    const size_t bytes[] = {support::carried_image_bytes(CarriedImage::loader).size(),
                            support::carried_image_bytes(CarriedImage::code).size()};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        const nlohmann::json& phase = phases[i];
        EXPECT_EQ(phase["phase"], names[i]);
        EXPECT_EQ(phase["bit_rate"], rate);
        EXPECT_EQ(phase["outcome"], "ok");
        EXPECT_EQ(phase["bytes_received"], bytes[i]);
        EXPECT_EQ(phase["checksum_errors"], 0);
        EXPECT_EQ(phase["overruns"], 0);
        EXPECT_EQ(phase["check_value_computed"], phase["check_value_received"]);
        EXPECT_EQ(phase["verdict"], 20);
    }
    // The modem paced the code image, and the program obeyed.
    EXPECT_GT(phases[1]["xoff_count"].get<uint64_t>(), 0u) << r.describe();
    ::testing::Test::RecordProperty("code_xoff_count", phases[1]["xoff_count"].dump());
    ::testing::Test::RecordProperty("code_buffer_peak", phases[1]["buffer_peak"].dump());
    EXPECT_EQ(r.session()["commands"].size(), 2u) << r.describe();
    EXPECT_EQ(support::first_difference(r.flash, support::flash_after_whole_download()), "");
}

// ---------------------------------------------------------------------------
// Whole downloads on COM2, IRQ 3

QEMU_SCENARIO(WholeDownloadAt115200) {
    // /P: the banner, the validation lines and the progress display, no prompt.
    Scenario s;
    s.arguments = "/P /B=115200";
    s.rate = 115200;
    s.files = {{"JOX.CFG", JOX_CFG}};
    s.time_limit = 200s;
    return s;
}

TEST_F(WholeDownloadAt115200, Outcome) {
    EXPECT_TRUE(starts_with(out(), BANNER_START)) << out();
    EXPECT_EQ(out().find(PROMPT), std::string::npos) << out();
    EXPECT_EQ(missing_in_order(out(), {VALIDATION, LOOKING, "  Erasing *FLASH* memory",
                                       "  Transmitting Loader...\r\n", "  Modem Calculating CRC...\r\n",
                                       RESET_WAIT, LOOKING, "  Erasing *FLASH* memory",
                                       "  Transmitting Modem Code...\r\n  ",
                                       "\r\n  Modem Calculating CRC...\r\n\r\n", REPLAY_START}),
              "")
        << out();
    EXPECT_EQ(count_of(out(), std::string(1, BAR_BLOCK)), 50u) << out();
    expect_whole_download(r(), 115200);
}

TEST_F(WholeDownloadAt115200, MachineAsFound) { expect_machine_as_found(); }

// A firmware of random bytes, put into VANTOR.EXE by vantor-fw repack.
support::NewFirmware repacked_program;

QEMU_SCENARIO(RepackedProgram) {
    std::string dir = (std::filesystem::temp_directory_path() / "vantor-repacked-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        repacked_program.problem = "no scratch folder";
        return Scenario{};
    }
    repacked_program = support::make_new_firmware_program(dir, 24000, 1500);
    Scenario s;
    s.program = repacked_program.exe;
    s.arguments = "/P /B=115200";
    s.rate = 115200;
    return s;
}

TEST_F(RepackedProgram, FlashesTheFirmwareItWasGiven) {
    ASSERT_EQ(repacked_program.problem, "");
    EXPECT_EQ(r().program.return_code, 0) << r().describe();
    EXPECT_NE(out().find(VALIDATION), std::string::npos) << out();
    EXPECT_EQ(support::new_firmware_download_problem(repacked_program, r(), out()), "") << r().describe();
    if (!HasFailure()) std::filesystem::remove_all(repacked_program.exe.parent_path());
}

TEST_F(RepackedProgram, MachineAsFound) { expect_machine_as_found(); }

QEMU_SCENARIO(QuietWholeDownloadAt57600) {
    // /Q at the default rate, the prompt answered from redirected input
    // would not be asked: a quiet run skips it.
    Scenario s;
    s.arguments = "/Q";
    s.rate = 57600;
    s.files = {{"JOX.CFG", JOX_CFG}};
    s.time_limit = 200s;
    return s;
}

TEST_F(QuietWholeDownloadAt57600, Outcome) {
    EXPECT_TRUE(starts_with(out(), LOOKING + RESET_WAIT + LOOKING + REPLAY_START)) << out();
    expect_whole_download(r(), 57600);
}

TEST_F(QuietWholeDownloadAt57600, MachineAsFound) { expect_machine_as_found(); }

// ---------------------------------------------------------------------------
// The port's IRQ elsewhere on the AT's bus

QEMU_SCENARIO(IrqTwoOnAnAt) {
    // An adapter jumpered to IRQ 2 drives the AT's bus line 9: slave input
    // 1, which SeaBIOS masks at boot and serves by INT 71h.
    Scenario s;
    s.arguments = "/Q /B=115200 /I=2";
    s.rate = 115200;
    s.modem_uart = IsaUart{0x2F8, 9};
    s.time_limit = 200s;
    return s;
}

TEST_F(IrqTwoOnAnAt, Outcome) {
    EXPECT_TRUE(starts_with(out(), LOOKING + RESET_WAIT + LOOKING)) << out();
    EXPECT_TRUE(ends_with(out(), SUCCESS)) << out();
    EXPECT_EQ(r().program.return_code, 0) << r().describe();
    EXPECT_EQ(support::first_difference(r().flash, support::flash_after_whole_download()), "");
}

TEST_F(IrqTwoOnAnAt, MachineAsFound) { expect_machine_as_found(); }

QEMU_SCENARIO(IrqSharedWithAnotherDevice) {
    // COM4's UART on IRQ 3 too, with a driver of its own (the stand's): the
    // line is open and its vector is that driver's when the program starts.
    Scenario s;
    s.arguments = "/Q /B=115200";
    s.rate = 115200;
    s.resident = IsaUart{0x2E8, 3};
    s.time_limit = 200s;
    return s;
}

TEST_F(IrqSharedWithAnotherDevice, Outcome) {
    EXPECT_TRUE(ends_with(out(), SUCCESS)) << out();
    EXPECT_EQ(r().program.return_code, 0) << r().describe();
    EXPECT_EQ(support::first_difference(r().flash, support::flash_after_whole_download()), "");
}

// The other device's interrupts reach its driver again after the run.
TEST_F(IrqSharedWithAnotherDevice, MachineAsFound) { expect_machine_as_found(); }

// ---------------------------------------------------------------------------
// The modem's failures

QEMU_SCENARIO(ModemThatNeverAnswers) {
    Scenario s;
    s.arguments = "/Q /B=115200";
    s.rate = 115200;
    s.modem = {"--fault", "omit@loader.wakeup"};
    return s;
}

TEST_F(ModemThatNeverAnswers, Outcome) {
    EXPECT_TRUE(starts_with(out(), LOOKING + "  ERROR(15) Handshake failed\r\n\r\n")) << out();
    EXPECT_EQ(r().program.return_code, 15) << r().describe();
    EXPECT_EQ(r().phases().size(), 0u) << r().describe();
    EXPECT_EQ(support::compare_with_image(r().flash, CarriedImage::loader).programmed, 0u);
}

TEST_F(ModemThatNeverAnswers, MachineAsFound) { expect_machine_as_found(); }

QEMU_SCENARIO(PlatformMismatch) {
    // Asked at the prompt, answered Y from redirected input.
    Scenario s;
    s.arguments = "/B=115200";
    s.rate = 115200;
    s.standard_input = "Y";
    s.modem = {"--platform", "5"};
    return s;
}

TEST_F(PlatformMismatch, Outcome) {
    EXPECT_EQ(missing_in_order(out(), {BANNER_START, VALIDATION, "Bit Rate   : 115200 bps", PROMPT, LOOKING,
                                       "  ERROR(16) Modem platform not compatible with VANTOR\r\n"}),
              "")
        << out();
    EXPECT_EQ(r().program.return_code, 16) << r().describe();
    EXPECT_EQ(r().phases().size(), 0u) << r().describe();
}

TEST_F(PlatformMismatch, MachineAsFound) { expect_machine_as_found(); }

QEMU_SCENARIO(WriteErrorMidCodeStream) {
    Scenario s;
    s.arguments = "/Q /B=115200";
    s.rate = 115200;
    s.modem = {"--fault", "report:28@code:20000"};
    return s;
}

TEST_F(WriteErrorMidCodeStream, Outcome) {
    EXPECT_EQ(out(), LOOKING + RESET_WAIT + LOOKING + "  ERROR(28) Modem reports write error\r\n") << out();
    EXPECT_EQ(r().program.return_code, 28) << r().describe();
    ASSERT_EQ(r().phases().size(), 2u) << r().describe();
    EXPECT_EQ(r().phases()[0]["outcome"], "ok");
    support::PartialFlash flash = support::compare_with_image(r().flash, CarriedImage::code);
    EXPECT_GT(flash.programmed, 0u);
    EXPECT_EQ(flash.foreign, 0u) << flash.first_foreign;
}

TEST_F(WriteErrorMidCodeStream, MachineAsFound) { expect_machine_as_found(); }

}  // namespace

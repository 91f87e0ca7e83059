// VANTOR.EXE against vantor-modem on three emulated PCs: DOSBox, QEMU's
// ISA AT with SeaBIOS and Bochs's PC with its own BIOS (both with the
// stand of stand/ in place of DOS).  Each scenario is written once, here,
// and run on the back end named by --backend=dosbox|qemu|bochs; ctest has
// one entry per back end and scenario (the CMake file finds them here).
//
// A scenario is a test suite of its own (PC_SCENARIO) that runs its PC
// once; its tests check what that run did.  Every scenario checks the
// outcome (return code, output, the modem's summary, the flash) and,
// separately, that the program left the machine as it found it: on the
// stand both 8259s, the UARTs' IER, OUT2, loopback and DLAB, and the
// vector table; on DOSBox both masks, read by PICPROBE.EXE before and
// after.  A back end that cannot show what a scenario sets up, or that a
// scenario is left off (Scenario::not_on), skips it and says why.
//
// The failures are provoked early in a stream, so that only the whole
// downloads need the whole code image on the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "carried_flash.h"
#include "new_firmware_program.h"
#include "scenario.h"

namespace {

using support::CarriedImage;
using pcs::Backend;
using pcs::IsaUart;
using pcs::Scenario;
using pcs::ScenarioResult;
using namespace std::chrono_literals;

Backend backend = Backend::qemu;  // set by --backend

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
const char BAR_CELL = '\xB0';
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

size_t count_of(const std::string& text, char c) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), c));
}

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Why this back end does not run the scenario, or an empty text.
std::string reason_to_skip(const Scenario& s) {
    if (!s.waits_for.empty()) return "waits for " + s.waits_for;
    const auto left_off = s.not_on.find(backend);
    if (left_off != s.not_on.end()) return "left off " + std::string(pcs::backend_name(backend)) + ": " + left_off->second;
    const std::string cannot = pcs::backend_cannot_show(backend, s);
    return cannot.empty() ? cannot : std::string(pcs::backend_name(backend)) + " cannot show it: " + cannot;
}

// A scenario's suite: its PC runs once for all of its tests.
template <typename Self>
class ScenarioSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const Scenario s = Self::scenario();
        skipped_ = reason_to_skip(s);
        if (skipped_.empty()) result_ = std::make_unique<ScenarioResult>(pcs::run_scenario(backend, s));
    }
    static void TearDownTestSuite() { result_.reset(); }

    void SetUp() override {
        if (!skipped_.empty()) GTEST_SKIP() << skipped_;
        ASSERT_TRUE(result_->problem.empty()) << result_->describe();
        ASSERT_TRUE(result_->finished) << result_->describe();
        EXPECT_TRUE(result_->unsupported_calls.empty()) << result_->describe();
    }

    static const ScenarioResult& r() { return *result_; }
    static const std::string& out() { return result_->output; }

    // What the back end found changed after the program.
    static void expect_machine_as_found() { EXPECT_TRUE(result_->differences.empty()) << result_->describe(); }

private:
    static inline std::unique_ptr<ScenarioResult> result_;
    static inline std::string skipped_;
};

#define PC_SCENARIO(Name)                     \
    class Name : public ScenarioSuite<Name> { \
    public:                                   \
        static Scenario scenario();           \
    };                                        \
    Scenario Name::scenario()

// What a good whole download leaves in the modem: both phases complete,
// every record accepted, the configuration lines answered, and the flash
// exactly as the carried code image (and the modem's check word) make it.
void expect_whole_download(const ScenarioResult& r, uint32_t rate) {
    EXPECT_EQ(r.return_code, 0) << r.describe();
    const std::string& out = r.output;
    const std::string replay = out.substr(std::min(out.size(), out.find(REPLAY_START)));
    EXPECT_TRUE(starts_with(replay, REPLAY_START)) << out;
    EXPECT_NE(replay.find(MODEM_IDENT), std::string::npos) << "the answer to ATI0 shown\n" << replay;
    EXPECT_NE(replay.find("OK"), std::string::npos) << "the answers shown\n" << replay;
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
    // The modem paced the code image, and the program obeyed: nothing
    // overran its buffer.
    EXPECT_GT(phases[1]["xoff_count"].get<uint64_t>(), 0u) << r.describe();
    // How hard the pacing was, for a look at a run on a busy machine.
    ::testing::Test::RecordProperty("code_xoff_count", phases[1]["xoff_count"].dump());
    ::testing::Test::RecordProperty("code_buffer_peak", phases[1]["buffer_peak"].dump());
    ::testing::Test::RecordProperty("code_line_utilisation", phases[1]["line_utilisation"].dump());
    EXPECT_EQ(r.session()["commands"].size(), 2u) << r.describe();
    EXPECT_EQ(support::first_difference(r.flash, support::flash_after_whole_download()), "");
}

// What Bochs shows that the other two do not: a UART paced by the bit
// rate in emulated time (its THR-empty interrupt comes a character time
// after the write, and reading IIR for a receive interrupt clears a
// pending one), under a BIOS of its own.  One whole download carries that;
// the rest of its scenarios are left to the other two, to keep the tier
// short on a machine of two cores.
const char* const SHOWN_ELSEWHERE = "what it shows does not depend on the UART's pacing, which is all Bochs adds";

// ---------------------------------------------------------------------------
// Whole downloads on COM2, IRQ 3

PC_SCENARIO(WholeDownloadAt115200) {
    // /P: the banner and the validation lines, no prompt, then the
    // download with its progress display and the configuration replay.
    Scenario s;
    s.arguments = "/P /B=115200";
    s.rate = 115200;
    s.files = {{"JOX.CFG", JOX_CFG}};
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
    // The bar: fifty empty cells, the cursor taken back to the first, and
    // one block for every 7728 bytes, fifty in all.
    EXPECT_EQ(count_of(out(), std::string(50, BAR_CELL) + std::string(50, '\b')), 1u) << out();
    EXPECT_EQ(count_of(out(), BAR_BLOCK), 50u) << out();
    expect_whole_download(r(), 115200);
}

TEST_F(WholeDownloadAt115200, MachineAsFound) { expect_machine_as_found(); }

// A firmware of random bytes, put into VANTOR.EXE by vantor-fw repack.
support::NewFirmware repacked_program;

PC_SCENARIO(RepackedProgram) {
    Scenario s;
    s.not_on[Backend::bochs] = SHOWN_ELSEWHERE;
    if (reason_to_skip(s) != "") return s;
    std::string dir = (std::filesystem::temp_directory_path() / "vantor-repacked-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        repacked_program.problem = "no scratch folder";
        return s;
    }
    repacked_program = support::make_new_firmware_program(dir, 24000, 1500);
    s.program = repacked_program.exe;
    s.arguments = "/P /B=115200";
    s.rate = 115200;
    return s;
}

TEST_F(RepackedProgram, FlashesTheFirmwareItWasGiven) {
    ASSERT_EQ(repacked_program.problem, "");
    EXPECT_EQ(r().return_code, 0) << r().describe();
    EXPECT_NE(out().find(VALIDATION), std::string::npos) << out();
    EXPECT_EQ(support::new_firmware_download_problem(repacked_program, r(), out()), "") << r().describe();
    if (!HasFailure()) std::filesystem::remove_all(repacked_program.exe.parent_path());
}

TEST_F(RepackedProgram, MachineAsFound) { expect_machine_as_found(); }

PC_SCENARIO(QuietWholeDownloadAt57600) {
    // /Q at the default rate: nothing but the lines a quiet run keeps, the
    // replay's messages and the modem's answers, and the final status.
    Scenario s;
    s.arguments = "/Q";
    s.rate = 57600;
    s.files = {{"JOX.CFG", JOX_CFG}};
    s.time_limit = 250s;
    s.not_on[Backend::bochs] = "the whole download at 115200 shows the paced UART; this one would take 90 s of a core more";
    return s;
}

TEST_F(QuietWholeDownloadAt57600, Outcome) {
    EXPECT_TRUE(starts_with(out(), LOOKING + RESET_WAIT + LOOKING + REPLAY_START)) << out();
    EXPECT_EQ(count_of(out(), BAR_CELL) + count_of(out(), BAR_BLOCK), 0u) << out();
    expect_whole_download(r(), 57600);
}

TEST_F(QuietWholeDownloadAt57600, MachineAsFound) { expect_machine_as_found(); }

// ---------------------------------------------------------------------------
// The port's IRQ elsewhere on the AT's bus

// An adapter jumpered to IRQ 2 drives the AT's bus line 9: slave input 1,
// served by the BIOS's INT 71h (SeaBIOS's does not pass it on to INT 0Ah).
// IRQ 9 closed beforehand, as a BIOS may leave it: the program must open
// it for the download and close it again; open beforehand, as a driver may
// leave it: it must stay open.
Scenario whole_download_on_irq2(bool irq9_masked) {
    Scenario s;
    s.arguments = "/Q /A=2F8 /I=2 /B=115200";
    s.rate = 115200;
    s.modem_uart = IsaUart{0x2F8, 9};
    s.files = {{"JOX.CFG", JOX_CFG}};
    (irq9_masked ? s.start.slave_mask_set : s.start.slave_mask_clear) = 0x02;
    return s;
}

PC_SCENARIO(IrqTwoWithIrq9Masked) { return whole_download_on_irq2(true); }
TEST_F(IrqTwoWithIrq9Masked, Outcome) { expect_whole_download(r(), 115200); }
TEST_F(IrqTwoWithIrq9Masked, MachineAsFound) { expect_machine_as_found(); }

PC_SCENARIO(IrqTwoWithIrq9Open) { return whole_download_on_irq2(false); }
TEST_F(IrqTwoWithIrq9Open, Outcome) { expect_whole_download(r(), 115200); }
TEST_F(IrqTwoWithIrq9Open, MachineAsFound) { expect_machine_as_found(); }

PC_SCENARIO(IrqSharedWithAnotherDevice) {
    // COM4's UART on IRQ 3 too, with a driver of its own (the stand's): the
    // line is open and its vector is that driver's when the program starts.
    Scenario s;
    s.arguments = "/Q /B=115200";
    s.rate = 115200;
    s.resident = IsaUart{0x2E8, 3};
    s.not_on[Backend::bochs] = SHOWN_ELSEWHERE;
    return s;
}

TEST_F(IrqSharedWithAnotherDevice, Outcome) {
    EXPECT_TRUE(ends_with(out(), SUCCESS)) << out();
    EXPECT_EQ(r().return_code, 0) << r().describe();
    EXPECT_EQ(support::first_difference(r().flash, support::flash_after_whole_download()), "");
}

// The other device's interrupts reach its driver again after the run.
TEST_F(IrqSharedWithAnotherDevice, MachineAsFound) { expect_machine_as_found(); }

// ---------------------------------------------------------------------------
// The prompt, from redirected input

PC_SCENARIO(PromptAnsweredYesStartsTheDownload) {
    // The modem reports a platform the program does not take, so the run
    // ends right after the handshake that the Y let happen.
    Scenario s;
    s.standard_input = "Y";
    s.modem = {"--platform", "5"};
    s.not_on[Backend::bochs] = SHOWN_ELSEWHERE;
    return s;
}

TEST_F(PromptAnsweredYesStartsTheDownload, Outcome) {
    EXPECT_EQ(missing_in_order(out(), {BANNER_START, VALIDATION, "Bit Rate   : 57600 bps", PROMPT, LOOKING,
                                       "  ERROR(16) Modem platform not compatible with VANTOR\r\n"}),
              "")
        << out();
    EXPECT_EQ(r().return_code, 16) << r().describe();
    EXPECT_GE(r().session()["handshakes"].size(), 1u) << r().describe();
}

TEST_F(PromptAnsweredYesStartsTheDownload, MachineAsFound) { expect_machine_as_found(); }

// ---------------------------------------------------------------------------
// The modem's failures: the final status, and what the modem saw and kept

PC_SCENARIO(ModemThatNeverAnswers) {
    Scenario s;
    s.arguments = "/Q";
    s.modem = {"--fault", "omit@loader.wakeup"};
    s.not_on[Backend::bochs] = SHOWN_ELSEWHERE;
    return s;
}

TEST_F(ModemThatNeverAnswers, Outcome) {
    EXPECT_TRUE(starts_with(out(), LOOKING + "  ERROR(15) Handshake failed\r\n\r\n")) << out();
    EXPECT_NE(out().find("'Restart in DOS mode'.\r\n"), std::string::npos) << out();
    EXPECT_EQ(r().return_code, 15) << r().describe();
    EXPECT_EQ(r().phases().size(), 0u) << r().describe();
    EXPECT_EQ(support::compare_with_image(r().flash, CarriedImage::loader).programmed, 0u);
}

TEST_F(ModemThatNeverAnswers, MachineAsFound) { expect_machine_as_found(); }

PC_SCENARIO(PlatformMismatch) {
    Scenario s;
    s.arguments = "/Q";
    s.modem = {"--platform", "5"};
    s.not_on[Backend::bochs] = SHOWN_ELSEWHERE;
    return s;
}

TEST_F(PlatformMismatch, Outcome) {
    EXPECT_EQ(out(), LOOKING + "  ERROR(16) Modem platform not compatible with VANTOR\r\n") << r().describe();
    EXPECT_EQ(r().return_code, 16);
    EXPECT_EQ(r().phases().size(), 0u) << r().describe();
    EXPECT_EQ(support::compare_with_image(r().flash, CarriedImage::loader).programmed, 0u);
}

TEST_F(PlatformMismatch, MachineAsFound) { expect_machine_as_found(); }

PC_SCENARIO(BadCrcVerdictOnTheLoader) {
    Scenario s;
    s.arguments = "/Q";
    s.modem = {"--fault", "replace:25@loader.verdict"};
    s.not_on[Backend::bochs] = SHOWN_ELSEWHERE;
    return s;
}

TEST_F(BadCrcVerdictOnTheLoader, Outcome) {
    EXPECT_EQ(out(), LOOKING + "  ERROR(25) Modem reports bad CRC\r\n") << r().describe();
    EXPECT_EQ(r().return_code, 25);
    ASSERT_EQ(r().phases().size(), 1u) << r().describe();
    EXPECT_EQ(r().phases()[0]["bytes_received"], support::carried_image_bytes(CarriedImage::loader).size());
    // The whole loader arrived and was programmed as sent.
    support::PartialFlash flash = support::compare_with_image(r().flash, CarriedImage::loader);
    EXPECT_GT(flash.programmed, 0u);
    EXPECT_EQ(flash.foreign, 0u) << flash.first_foreign;
}

TEST_F(BadCrcVerdictOnTheLoader, MachineAsFound) { expect_machine_as_found(); }

PC_SCENARIO(XoffHeldDuringTheLoader) {
    // The modem pauses the sender and never lets it go on: the program
    // gives up 180 ticks after its transmit ring filled.
    Scenario s;
    s.arguments = "/Q";
    s.modem = {"--fault", "xoff@loader:3000"};
    // Bochs shows it on a UART paced by the bit rate.
    s.not_on[Backend::qemu] =
        "QEMU's UART sends at about 2.5 times the line rate and its receive side lags: the whole rest of "
        "the loader (6,400 bytes) was on the line before the modem's XOFF reached the program";
    return s;
}

TEST_F(XoffHeldDuringTheLoader, Outcome) {
    EXPECT_EQ(out(), LOOKING + "  ERROR(13) Modem not responding\r\n") << r().describe();
    EXPECT_EQ(r().return_code, 13);
    ASSERT_EQ(r().phases().size(), 1u) << r().describe();
    // The program stopped: in its own time it sends at most the byte in
    // the UART after the XOFF, but an emulator may hand over a burst it
    // sent while running behind the host clock (see scenario.cpp).
    EXPECT_LT(r().phases()[0]["bytes_received"].get<uint64_t>(), 3000u + 1500u) << r().describe();
    EXPECT_EQ(support::compare_with_image(r().flash, CarriedImage::loader).foreign, 0u);
}

TEST_F(XoffHeldDuringTheLoader, MachineAsFound) { expect_machine_as_found(); }

PC_SCENARIO(WriteErrorMidCodeStream) {
    // Verbose, with the prompt skipped: the loader phase completes, the
    // code phase's bar has drawn its first blocks when the modem reports.
    Scenario s;
    s.arguments = "/P";
    s.modem = {"--fault", "report:28@code:20000"};
    s.not_on[Backend::bochs] = SHOWN_ELSEWHERE;
    return s;
}

TEST_F(WriteErrorMidCodeStream, Outcome) {
    EXPECT_EQ(missing_in_order(out(), {BANNER_START, VALIDATION, LOOKING, "  Transmitting Loader...\r\n",
                                       RESET_WAIT, LOOKING, "  Transmitting Modem Code...\r\n",
                                       "\r\n  ERROR(28) Modem reports write error\r\n"}),
              "")
        << out();
    EXPECT_EQ(out().find(PROMPT), std::string::npos) << out();
    EXPECT_EQ(count_of(out(), "Modem Calculating CRC..."), 1u) << "only the loader's\n" << out();
    // 20000 bytes make two blocks; the program stops within a few bytes
    // of the report.  QEMU's unpaced UART lets the program run up to the
    // modem's buffer (32768 bytes, see scenario.cpp) ahead of what the
    // modem has read: six blocks at most there.
    EXPECT_GE(count_of(out(), BAR_BLOCK), 2u) << out();
    EXPECT_LE(count_of(out(), BAR_BLOCK), backend == Backend::qemu ? (20000u + 32768u) / 7728u : 2u) << out();
    EXPECT_EQ(out().find("WAITING FOR MODEM TO RESET"), std::string::npos) << out();
    EXPECT_EQ(r().return_code, 28);
    ASSERT_EQ(r().phases().size(), 2u) << r().describe();
    EXPECT_EQ(r().phases()[0]["outcome"], "ok");
    support::PartialFlash flash = support::compare_with_image(r().flash, CarriedImage::code);
    EXPECT_GT(flash.programmed, 0u);
    EXPECT_EQ(flash.foreign, 0u) << flash.first_foreign;
}

TEST_F(WriteErrorMidCodeStream, MachineAsFound) { expect_machine_as_found(); }

// ---------------------------------------------------------------------------
// The machine as other software left it.  Each run is short: the modem
// refuses the platform after the handshake, which the program could only
// make through its interrupts, so the port was installed, served and
// removed; then the stand compares the machine with what it set up.

Scenario refused_after_the_handshake(const pcs::StandStartState& start) {
    Scenario s;
    s.arguments = "/Q /B=115200";
    s.rate = 115200;
    s.modem = {"--platform", "5"};
    s.start = start;
    s.not_on[Backend::bochs] = SHOWN_ELSEWHERE;
    return s;
}

void expect_refused_after_the_handshake(const ScenarioResult& r) {
    EXPECT_EQ(r.output, LOOKING + "  ERROR(16) Modem platform not compatible with VANTOR\r\n") << r.describe();
    EXPECT_EQ(r.return_code, 16) << r.describe();
}

pcs::StandStartState start_state(uint8_t pcs::StandStartState::*field, uint8_t value) {
    pcs::StandStartState st{};
    st.*field = value;
    return st;
}

// A program before left DLAB set: offsets 0 and 1 are the divisor latch,
// and an IER written before DLAB is cleared is lost.
PC_SCENARIO(DlabFoundSet) { return refused_after_the_handshake(start_state(&pcs::StandStartState::uart_lcr_set, 0x80)); }
TEST_F(DlabFoundSet, Outcome) { expect_refused_after_the_handshake(r()); }
TEST_F(DlabFoundSet, MachineAsFound) { expect_machine_as_found(); }

// A driver before left the UART's interrupts on (its IRQ masked): IER
// goes back as found.
PC_SCENARIO(IerFoundOn) {
    pcs::StandStartState st{};
    st.uart_ier_write = 1;
    st.uart_ier = 0x0F;
    return refused_after_the_handshake(st);
}
TEST_F(IerFoundOn, Outcome) { expect_refused_after_the_handshake(r()); }
TEST_F(IerFoundOn, MachineAsFound) { expect_machine_as_found(); }

// OUT2 found off (as Bochs's BIOS leaves it) and on (as SeaBIOS does): it
// goes back as found either way.
PC_SCENARIO(Out2FoundOff) { return refused_after_the_handshake(start_state(&pcs::StandStartState::uart_mcr_clear, 0x08)); }
TEST_F(Out2FoundOff, Outcome) { expect_refused_after_the_handshake(r()); }
TEST_F(Out2FoundOff, MachineAsFound) { expect_machine_as_found(); }

PC_SCENARIO(Out2FoundOn) { return refused_after_the_handshake(start_state(&pcs::StandStartState::uart_mcr_set, 0x08)); }
TEST_F(Out2FoundOn, Outcome) { expect_refused_after_the_handshake(r()); }
TEST_F(Out2FoundOn, MachineAsFound) { expect_machine_as_found(); }

// A resident driver of the port left its IRQ open: it stays open.
PC_SCENARIO(PortIrqFoundOpen) { return refused_after_the_handshake(start_state(&pcs::StandStartState::master_mask_clear, 0x08)); }
TEST_F(PortIrqFoundOpen, Outcome) { expect_refused_after_the_handshake(r()); }
TEST_F(PortIrqFoundOpen, MachineAsFound) { expect_machine_as_found(); }

// IRQ 2 on an AT whose cascade is masked (and IRQ 9 with it): both are
// opened for the run, or no byte of the modem's arrives, and closed again.
PC_SCENARIO(CascadeFoundMaskedOnIrqTwo) {
    pcs::StandStartState st{};
    st.master_mask_set = 0x04;
    st.slave_mask_set = 0x02;
    Scenario s = refused_after_the_handshake(st);
    s.arguments = "/Q /A=2F8 /I=2 /B=115200";
    s.modem_uart = IsaUart{0x2F8, 9};
    return s;
}
TEST_F(CascadeFoundMaskedOnIrqTwo, Outcome) { expect_refused_after_the_handshake(r()); }
TEST_F(CascadeFoundMaskedOnIrqTwo, MachineAsFound) { expect_machine_as_found(); }

// ---------------------------------------------------------------------------
// Trials during a download

PC_SCENARIO(SpuriousIrq7DuringADownloadOnIrq7) {
    // The port on IRQ 7, and at every tick a spurious IRQ 7 while IRQ 0 is
    // in service: the program must leave it unanswered (no EOI, which
    // would end IRQ 0's service), and the stream must go on through them.
    // The modem stops the run 20000 bytes into the code image.
    Scenario s;
    s.arguments = "/Q /B=115200 /I=7";
    s.rate = 115200;
    s.modem = {"--fault", "report:28@code:20000"};
    s.modem_uart = IsaUart{0x2F8, 7};
    s.spurious_irq7 = true;
    return s;
}

TEST_F(SpuriousIrq7DuringADownloadOnIrq7, Outcome) {
    EXPECT_EQ(out(), LOOKING + RESET_WAIT + LOOKING + "  ERROR(28) Modem reports write error\r\n") << r().describe();
    EXPECT_EQ(r().return_code, 28) << r().describe();
    ASSERT_EQ(r().phases().size(), 2u) << r().describe();
    EXPECT_EQ(r().phases()[0]["outcome"], "ok");
}

// The stand counts as differences a spurious IRQ 7 answered with an EOI,
// and none raised at all.
TEST_F(SpuriousIrq7DuringADownloadOnIrq7, MachineAsFound) { expect_machine_as_found(); }

// A critical error when the program opens JOX.CFG, while the keyboard is
// still locked: DOS's own handler would ask a user who cannot answer.
Scenario critical_error_on_the_configuration(uint8_t allowed) {
    Scenario s;
    s.arguments = "/Q /B=115200";
    s.rate = 115200;
    s.files = {{"JOX.CFG", JOX_CFG}};
    s.critical_error = pcs::StandRun::CriticalError{"JOX.CFG", allowed};
    s.not_on[Backend::bochs] = SHOWN_ELSEWHERE;
    return s;
}

bool noted(const ScenarioResult& r, const std::string& text) {
    return std::any_of(r.notes.begin(), r.notes.end(),
                       [&](const std::string& n) { return n.find(text) != std::string::npos; });
}

PC_SCENARIO(CriticalErrorWhileLocked) {
    return critical_error_on_the_configuration(CRITICAL_ALLOWS_FAIL | CRITICAL_ALLOWS_RETRY |
                                               CRITICAL_ALLOWS_IGNORE);
}

TEST_F(CriticalErrorWhileLocked, Outcome) {
    // Failed, the open is a missing file: no replay, the download stands.
    EXPECT_EQ(out(), LOOKING + RESET_WAIT + LOOKING + SUCCESS) << r().describe();
    EXPECT_EQ(r().return_code, 0) << r().describe();
    EXPECT_TRUE(noted(r(), "answered Fail, carried out as Fail")) << r().describe();
    EXPECT_EQ(r().session()["commands"].size(), 0u) << r().describe();
    EXPECT_EQ(support::first_difference(r().flash, support::flash_after_whole_download()), "");
}

TEST_F(CriticalErrorWhileLocked, MachineAsFound) { expect_machine_as_found(); }

PC_SCENARIO(CriticalErrorThatAllowsNoFail) {
    // Only Retry allowed: a Fail would be made an Abort by DOS, which ends
    // the program with whatever it has hooked still hooked.
    return critical_error_on_the_configuration(CRITICAL_ALLOWS_RETRY);
}

TEST_F(CriticalErrorThatAllowsNoFail, Outcome) {
    // Neither Fail nor Ignore is allowed: the program answers Abort, having
    // put the machine back, and DOS ends it in the replay, before its final
    // message.  The download stands.
    EXPECT_EQ(support::first_difference(r().flash, support::flash_after_whole_download()), "");
    EXPECT_EQ(out(), LOOKING + RESET_WAIT + LOOKING) << r().describe();
    EXPECT_TRUE(noted(r(), "answered Abort, carried out as Abort")) << r().describe();
}

// Ended or not, nothing of the program's is left hooked.
TEST_F(CriticalErrorThatAllowsNoFail, MachineAsFound) { expect_machine_as_found(); }

}  // namespace

// --backend=dosbox|qemu|bochs picks the PC (QEMU when it is not given).
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::optional<Backend> named = pcs::backend_argument(argc, argv, Backend::qemu);
    if (!named) return 2;
    backend = *named;
    return RUN_ALL_TESTS();
}

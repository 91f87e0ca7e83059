// VANTOR.EXE in DOSBox against vantor-modem, its COM2 joined to the modem
// over TCP: whole downloads through the DOS build's own interrupt handlers,
// the run's options and prompt, and the modem's failures, each checked by
// the program's output and errorlevel, the modem's session summary and the
// flash the modem ended with.
//
// Each scenario is a case of its own, so that ctest runs them side by side.
// The failures are provoked early in a stream, so that only the two whole
// downloads need the whole code image on the line.  The modem paces the
// program with its own XOFF and XON marks; its buffer and its speed-probe
// echo are set for DOSBox's timing (modem_dosbox_margins says why).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "carried_flash.h"
#include "modem_scenario.h"
#include "new_firmware_program.h"

namespace {

using support::CarriedImage;
using dosbox::Scenario;
using dosbox::ScenarioResult;
using namespace std::chrono_literals;

const char* const JOX_CFG = "ATZ\r\nATI0\r\n";
const char* const MODEM_IDENT = "VANTOR emulated modem";  // its answer to ATI0

ScenarioResult run(const Scenario& scenario) {
    ScenarioResult result = dosbox::run_scenario(scenario);
    EXPECT_TRUE(result.problem.empty()) << result.describe();
    EXPECT_TRUE(result.program.finished) << result.describe();
    return result;
}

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

size_t count_of(const std::string& text, char c) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), c));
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

const std::string BANNER_START = "\r\nMORVEN v3.04 18/11/98, ";
const std::string VALIDATION =
    "Validation sequence started...\r\nValidation sequence passed!\r\n";
const std::string LOOKING = "  Looking for modem...\r\n";
const std::string RESET_WAIT = "  Waiting for modem to reset...\r\n";
const std::string REPLAY_START =
    "\r\nWAITING FOR MODEM TO RESET...\r\nNow running configuration file...\r\n\r\n";
const std::string SUCCESS = "  Modem reports successful download!\r\n";
const std::string PROMPT = "DOWNLOAD USING THESE SETTINGS? (Y/N) : ";

const char BAR_CELL = '\xB0';
const char BAR_BLOCK = '\xDB';

// What a good whole download leaves in the modem: both phases complete,
// every record accepted, the configuration lines answered, and the flash
// exactly as the carried code image (and the modem's check word) make it.
void expect_whole_download(const ScenarioResult& r, uint32_t rate) {
    EXPECT_EQ(r.program.errorlevel, 0) << r.describe();
    const std::string replay = r.program.output.substr(
        std::min(r.program.output.size(), r.program.output.find(REPLAY_START)));
    EXPECT_TRUE(starts_with(replay, REPLAY_START)) << r.program.output;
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

// ---------------------------------------------------------------------------
// Whole downloads

TEST(DosDownload, WholeDownloadAt115200WithThePromptSkipped) {
    // /P: the banner and the validation lines, no prompt, then the
    // download with its progress display and the configuration replay.
    Scenario s;
    s.arguments = "/P /B=115200";
    s.rate = 115200;
    s.files = {{"JOX.CFG", JOX_CFG}};
    s.time_limit = 200s;
    ScenarioResult r = run(s);
    ASSERT_TRUE(r.program.finished);
    const std::string& out = r.program.output;
    EXPECT_TRUE(starts_with(out, BANNER_START)) << out;
    EXPECT_EQ(out.find(PROMPT), std::string::npos) << out;
    EXPECT_EQ(missing_in_order(out, {VALIDATION, LOOKING, "  Erasing *FLASH* memory",
                                     "  Transmitting Loader...\r\n", "  Modem Calculating CRC...\r\n",
                                     RESET_WAIT, LOOKING, "  Erasing *FLASH* memory",
                                     "  Transmitting Modem Code...\r\n  ",
                                     "\r\n  Modem Calculating CRC...\r\n\r\n", REPLAY_START}),
              "")
        << out;
    // The bar: fifty empty cells, the cursor taken back to the first, and
    // one block for every 7728 bytes, fifty in all.
    EXPECT_EQ(count_of(out, std::string(50, BAR_CELL) + std::string(50, '\b')), 1u) << out;
    EXPECT_EQ(count_of(out, BAR_BLOCK), 50u) << out;
    expect_whole_download(r, 115200);
}

TEST(DosDownload, QuietWholeDownloadAt57600) {
    // /Q at the default rate: nothing but the lines a quiet run keeps, the
    // replay's messages and the modem's answers, and the final status.
    Scenario s;
    s.arguments = "/Q";
    s.rate = 57600;
    s.files = {{"JOX.CFG", JOX_CFG}};
    s.time_limit = 250s;
    ScenarioResult r = run(s);
    ASSERT_TRUE(r.program.finished);
    const std::string& out = r.program.output;
    EXPECT_TRUE(starts_with(out, LOOKING + RESET_WAIT + LOOKING + REPLAY_START)) << out;
    EXPECT_EQ(count_of(out, BAR_CELL) + count_of(out, BAR_BLOCK), 0u) << out;
    expect_whole_download(r, 57600);
}

// On IRQ 2, which DOSBox's AT carries through its slave 8259: a whole
// download, and both masks read by PICPROBE after the run exactly as
// before it.  IRQ 9 closed beforehand, as a BIOS may leave it: the program
// must open it for the download and close it again; open beforehand, as a
// driver may leave it: it must stay open.  The cascade stays open.
void whole_download_on_irq2(const char* probe_before, bool irq9_masked) {
    Scenario s;
    s.arguments = "/Q /A=2F8 /I=2";
    s.rate = 57600;
    s.com2_irq = 2;
    s.files = {{"JOX.CFG", JOX_CFG}};
    s.helpers = {PICPROBE_EXE};
    s.before_commands = {std::string("PICPROBE ") + probe_before + " > BEFORE.TXT"};
    s.after_commands = {"PICPROBE READ > AFTER.TXT"};
    s.collect = {"BEFORE.TXT", "AFTER.TXT"};
    s.time_limit = 250s;
    ScenarioResult r = run(s);
    ASSERT_TRUE(r.program.finished);
    expect_whole_download(r, 57600);
    ASSERT_EQ(r.program.collected.size(), 2u) << r.describe();
    const std::string& before = r.program.collected[0].contents;
    const std::string& after = r.program.collected[1].contents;
    ASSERT_EQ(before.size(), 13u) << before;  // "21=XX A1=XX\r\n"
    EXPECT_EQ((std::stoi(before.substr(9, 2), nullptr, 16) & 0x02) != 0, irq9_masked) << before;
    EXPECT_EQ(std::stoi(before.substr(3, 2), nullptr, 16) & 0x04, 0x00) << "cascade open: " << before;
    EXPECT_EQ(after, before);
}

TEST(DosDownload, WholeDownloadOnIrq2WithIrq9MaskedLeavesBothMasksAsFound) {
    whole_download_on_irq2("MASK9", true);
}

TEST(DosDownload, WholeDownloadOnIrq2WithIrq9OpenLeavesBothMasksAsFound) {
    whole_download_on_irq2("OPEN9", false);
}

TEST(DosDownload, ARepackedProgramFlashesTheFirmwareItWasGiven) {
    // A firmware of random bytes, put into VANTOR.EXE by vantor-fw repack.
    std::string dir = (std::filesystem::temp_directory_path() / "vantor-repacked-XXXXXX").string();
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const support::NewFirmware program = support::make_new_firmware_program(dir, 24000, 1500);
    ASSERT_EQ(program.problem, "");
    Scenario s;
    s.program = program.exe;
    s.arguments = "/P /B=115200";
    s.rate = 115200;
    ScenarioResult r = run(s);
    EXPECT_EQ(r.program.errorlevel, 0) << r.describe();
    EXPECT_NE(r.program.output.find(VALIDATION), std::string::npos) << r.program.output;
    EXPECT_EQ(support::new_firmware_download_problem(program, r, r.program.output), "") << r.describe();
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------------------
// The prompt, from redirected input

TEST(DosDownload, PromptAnsweredYesStartsTheDownload) {
    // The modem reports a platform the program does not take, so the run
    // ends right after the handshake that the Y let happen.
    Scenario s;
    s.standard_input = "Y";
    s.modem = {"--platform", "5"};
    ScenarioResult r = run(s);
    const std::string& out = r.program.output;
    EXPECT_EQ(missing_in_order(out, {BANNER_START, VALIDATION, "Bit Rate   : 57600 bps", PROMPT, LOOKING,
                                     "  ERROR(16) Modem platform not compatible with VANTOR\r\n"}),
              "")
        << out;
    EXPECT_EQ(r.program.errorlevel, 16) << r.describe();
    EXPECT_GE(r.session()["handshakes"].size(), 1u) << r.describe();
}

// ---------------------------------------------------------------------------
// Failures: the final status, and what the modem saw and kept

TEST(DosDownload, ModemThatNeverAnswersTheWakeUp) {
    Scenario s;
    s.arguments = "/Q";
    s.modem = {"--fault", "omit@loader.wakeup"};
    ScenarioResult r = run(s);
    EXPECT_TRUE(starts_with(r.program.output, LOOKING + "  ERROR(15) Handshake failed\r\n\r\n"))
        << r.program.output;
    EXPECT_NE(r.program.output.find("'Restart in DOS mode'.\r\n"), std::string::npos) << r.program.output;
    EXPECT_EQ(r.program.errorlevel, 15) << r.describe();
    EXPECT_EQ(r.phases().size(), 0u) << r.describe();
    EXPECT_EQ(support::compare_with_image(r.flash, CarriedImage::loader).programmed, 0u);
}

TEST(DosDownload, PlatformMismatch) {
    Scenario s;
    s.arguments = "/Q";
    s.modem = {"--platform", "5"};
    ScenarioResult r = run(s);
    EXPECT_EQ(r.program.output, LOOKING + "  ERROR(16) Modem platform not compatible with VANTOR\r\n")
        << r.describe();
    EXPECT_EQ(r.program.errorlevel, 16);
    EXPECT_EQ(r.phases().size(), 0u) << r.describe();
    EXPECT_EQ(support::compare_with_image(r.flash, CarriedImage::loader).programmed, 0u);
}

TEST(DosDownload, BadCrcVerdictOnTheLoader) {
    Scenario s;
    s.arguments = "/Q";
    s.modem = {"--fault", "replace:25@loader.verdict"};
    ScenarioResult r = run(s);
    EXPECT_EQ(r.program.output, LOOKING + "  ERROR(25) Modem reports bad CRC\r\n") << r.describe();
    EXPECT_EQ(r.program.errorlevel, 25);
    ASSERT_EQ(r.phases().size(), 1u) << r.describe();
    EXPECT_EQ(r.phases()[0]["bytes_received"], support::carried_image_bytes(CarriedImage::loader).size());
    // The whole loader arrived and was programmed as sent.
    support::PartialFlash flash = support::compare_with_image(r.flash, CarriedImage::loader);
    EXPECT_GT(flash.programmed, 0u);
    EXPECT_EQ(flash.foreign, 0u) << flash.first_foreign;
}

TEST(DosDownload, XoffHeldDuringTheLoader) {
    // The modem pauses the sender and never lets it go on: the program
    // gives up 180 ticks after its transmit ring filled.
    Scenario s;
    s.arguments = "/Q";
    s.modem = {"--fault", "xoff@loader:3000"};
    ScenarioResult r = run(s);
    EXPECT_EQ(r.program.output, LOOKING + "  ERROR(13) Modem not responding\r\n") << r.describe();
    EXPECT_EQ(r.program.errorlevel, 13);
    ASSERT_EQ(r.phases().size(), 1u) << r.describe();
    // The program stopped: in its own time it sends at most the byte in
    // the UART after the XOFF, but DOSBox may hand over a burst it sent
    // while running behind the host clock (see modem_dosbox_margins).
    EXPECT_LT(r.phases()[0]["bytes_received"].get<uint64_t>(), 3000u + 1500u) << r.describe();
    EXPECT_EQ(support::compare_with_image(r.flash, CarriedImage::loader).foreign, 0u);
}

TEST(DosDownload, WriteErrorReportedMidCodeStream) {
    // Verbose, with the prompt skipped: the loader phase completes, the
    // code phase's bar has drawn its first blocks when the modem reports.
    Scenario s;
    s.arguments = "/P";
    s.modem = {"--fault", "report:28@code:20000"};
    ScenarioResult r = run(s);
    const std::string& out = r.program.output;
    EXPECT_EQ(missing_in_order(out, {BANNER_START, VALIDATION, LOOKING, "  Transmitting Loader...\r\n",
                                     RESET_WAIT, LOOKING, "  Transmitting Modem Code...\r\n",
                                     "\r\n  ERROR(28) Modem reports write error\r\n"}),
              "")
        << out;
    EXPECT_EQ(out.find(PROMPT), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "Modem Calculating CRC..."), 1u) << "only the loader's\n" << out;
    // 20000 bytes make two blocks; the program stops within a few bytes.
    EXPECT_EQ(count_of(out, BAR_BLOCK), 2u) << out;
    EXPECT_EQ(out.find("WAITING FOR MODEM TO RESET"), std::string::npos) << out;
    EXPECT_EQ(r.program.errorlevel, 28);
    ASSERT_EQ(r.phases().size(), 2u) << r.describe();
    EXPECT_EQ(r.phases()[0]["outcome"], "ok");
    support::PartialFlash flash = support::compare_with_image(r.flash, CarriedImage::code);
    EXPECT_GT(flash.programmed, 0u);
    EXPECT_EQ(flash.foreign, 0u) << flash.first_foreign;
}

}  // namespace

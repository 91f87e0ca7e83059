// Whole runs of the program on the PC model: what it writes, how it ends,
// and that a run which must not touch the serial port does not.
//
// Transcripts are kept in golden/NAME.txt, the program's standard output
// byte for byte.  Run the tests with VANTOR_UPDATE_GOLDEN=1 to write them
// afresh after a deliberate change, and review the difference.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "devices/line.h"
#include "lines/modem_endpoint.h"
#include "devices/ports.h"
#include "devices/vectors.h"
#include "base/status.h"
#include "run_harness.h"

using namespace vantor::pc;
using namespace vantor::modem;

namespace {

const std::string PROMPT = "DOWNLOAD USING THESE SETTINGS? (Y/N) : ";

bool updating_golden_files() {
    const char* value = std::getenv("VANTOR_UPDATE_GOLDEN");
    return value != nullptr && *value != '\0' && std::string(value) != "0";
}

void expect_golden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(RUN_GOLDEN_DIR) + "/" + name + ".txt";
    if (updating_golden_files()) {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file << actual;
        ASSERT_TRUE(file.good()) << "cannot write " << path;
        return;
    }
    std::ifstream file(path, std::ios::binary);
    ASSERT_TRUE(file.is_open()) << path << " is missing; run with VANTOR_UPDATE_GOLDEN=1";
    const std::string expected((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    EXPECT_EQ(actual, expected) << "transcript differs from " << path;
}

// The serial port and its interrupt are left alone: no access to the
// wired UART's registers or the 8259's mask, and the vectors the download
// would take still hold what the BIOS put there.
class UntouchedPort {
public:
    UntouchedPort() {
        for (uint8_t vector : VECTORS) before_.push_back(vectors_get(vector));
        ports_trace_start();
    }
    void check() {
        for (const PortAccess& access : ports_trace_stop()) {
            EXPECT_FALSE(access.port >= 0x2F8 && access.port <= 0x2FF)
                << "UART register " << std::hex << access.port << " touched";
            EXPECT_NE(access.port, 0x21) << "8259 mask touched";
        }
        for (size_t i = 0; i < std::size(VECTORS); ++i) {
            EXPECT_EQ(vectors_get(VECTORS[i]), before_[i]) << "vector " << int(VECTORS[i]);
        }
    }

private:
    static constexpr uint8_t VECTORS[] = {0x09, 0x0B, 0x1C};
    std::vector<FarPointer> before_;
};

struct TranscriptCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string keys;
    int exit_code;
};

// Nothing is wired to the serial line, so a download that starts ends in
// a failed handshake.
const std::vector<TranscriptCase> TRANSCRIPT_CASES = {
    {"no_arguments_yes", {}, "y", ST_HANDSHAKE_FAILED},
    {"answer_no", {}, "n", ST_ABORTED_BY_USER},
    {"quiet", {"/Q"}, "", ST_HANDSHAKE_FAILED},
    {"prompt_skipped", {"/P"}, "", ST_HANDSHAKE_FAILED},
    {"unknown_option_then_quiet", {"/X", "/Q"}, "", ST_UNKNOWN_OPTION},
    {"usage", {"/?"}, "", ST_STOP_OK},
};

class TranscriptTest : public RunTest {};

TEST_F(TranscriptTest, WholeRunsMatchTheirTranscripts) {
    for (const TranscriptCase& row : TRANSCRIPT_CASES) {
        SCOPED_TRACE(row.name);
        fresh_machine();
        const ProgramOutcome outcome = run_with_keys(row.arguments, row.keys);
        EXPECT_FALSE(outcome.timed_out);
        EXPECT_FALSE(outcome.by_dos_exit);
        EXPECT_EQ(outcome.exit_code, row.exit_code);
        expect_golden(row.name, output());
        // Ctrl-Break checking is on again after every run.
        EXPECT_TRUE(dos_break_checking_on());
    }
}

TEST_F(TranscriptTest, TheBannerAndValidationLinesOpenAVerboseRun) {
    run_with_keys({}, "n");
    const std::string text = output();
    ASSERT_EQ(text.compare(0, 1, "\n"), 0) << text;
    std::istringstream lines(text.substr(1));
    std::string banner, title, notice, started, passed;
    std::getline(lines, banner);
    std::getline(lines, title);
    std::getline(lines, notice);
    std::getline(lines, started);
    std::getline(lines, passed);
    // "MORVEN v3.04 18/11/98, " and the author: country, city, name and an
    // address in parentheses.
    EXPECT_EQ(banner.compare(0, 23, "MORVEN v3.04 18/11/98, "), 0) << banner;
    EXPECT_EQ(banner.back(), ')') << banner;
    EXPECT_NE(banner.find(" (", 23), std::string::npos) << banner;
    EXPECT_NE(banner.find('@'), std::string::npos) << banner;
    EXPECT_LE(banner.size(), 79u) << banner;
    EXPECT_EQ(title, "Joxtel Modem Software Downloader     Version 1.8");
    EXPECT_NE(notice.find("Joxtel"), std::string::npos) << notice;
    EXPECT_NE(notice.find("1994"), std::string::npos) << notice;
    EXPECT_NE(notice.find("1998"), std::string::npos) << notice;
    EXPECT_EQ(started, "Validation sequence started...");
    EXPECT_EQ(passed, "Validation sequence passed!");
}

TEST_F(TranscriptTest, CtrlCAtThePromptIsAbsorbedAndTheRunGoesOn) {
    keys_press_at(NANOSECONDS_PER_SECOND, KeyStroke{0x2E, false, KEY_CTRL});
    keys_type_at(2 * NANOSECONDS_PER_SECOND, "n");
    keys_end();
    const ProgramOutcome outcome = run_vantor({});
    EXPECT_EQ(dos_break_dispatches(), 1u);
    EXPECT_FALSE(outcome.by_dos_exit);
    EXPECT_EQ(outcome.exit_code, ST_ABORTED_BY_USER);
}

TEST_F(TranscriptTest, ExhaustedInputAtThePromptAbortsTheRun) {
    UntouchedPort port;
    const ProgramOutcome outcome = run_with_keys({});
    EXPECT_FALSE(outcome.timed_out);
    EXPECT_EQ(outcome.exit_code, ST_ABORTED_BY_USER);
    const std::string text = output();
    EXPECT_NE(text.find(PROMPT + "\nDownload Aborted by User\n"), std::string::npos) << text;
    port.check();
}

struct FailingOptionCase {
    std::string argument;
    int exit_code;
    std::string message;
};

const std::vector<FailingOptionCase> FAILING_OPTION_CASES = {
    {"/X", 4, "  ERROR(04) Unknown parameter in command line\n"},
    {"/A=2G8", 5, "  ERROR(05) Non Hexidecimal number\n"},
    {"/A2F8", 6, "  ERROR(06) Syntax error in /A\n"},
    {"/B=14400", 7, "  ERROR(07) Unsupported bit rate\n"},
    {"/B9600", 8, "  ERROR(08) Syntax error in /B\n"},
    {"/C=5", 9, "  ERROR(09) Unsupported COM port\n"},
    {"/C:1", 10, "  ERROR(10) Syntax error in /C\n"},
    {"/I=6", 11, "  ERROR(11) Unsupported IRQ number\n"},
    {"/I:3", 12, "  ERROR(12) Syntax error in /I\n"},
    {"/JOKE", 3, " OK\n"},
};

TEST_F(TranscriptTest, AFailingOptionIsReportedOnceAndBecomesTheExitCode) {
    for (const FailingOptionCase& row : FAILING_OPTION_CASES) {
        SCOPED_TRACE(row.argument);
        fresh_machine();
        UntouchedPort port;
        // The arguments after the failing one are never looked at.
        const ProgramOutcome outcome = run_with_keys({row.argument, "/Q", "/B=1"});
        EXPECT_EQ(outcome.exit_code, row.exit_code);
        EXPECT_EQ(output(), row.message);
        port.check();
    }
}

TEST_F(TranscriptTest, ADamagedCodeImageAfterAFailingOptionEndsWith30) {
    UntouchedPort port;
    ImageByteFlip damage(CODE_IMAGE[0], 100);
    const ProgramOutcome outcome = run_with_keys({"/B=1"});
    EXPECT_EQ(outcome.exit_code, ST_CODE_CORRUPTED);
    expect_golden("damaged_code_after_failing_option", output());
    EXPECT_TRUE(dos_break_checking_on());
    port.check();
}

TEST_F(TranscriptTest, DamageAnywhereInEitherImageStopsTheRunBeforeThePort) {
    const uint16_t last_block = CODE_BLOCK_COUNT - 1;
    struct Damage {
        const char* where;
        const ImageBlock* block;
        uint16_t index;
    };
    const Damage damages[] = {
        {"first code byte", &CODE_IMAGE[0], 0},
        {"end record of the code image", &CODE_IMAGE[last_block],
         static_cast<uint16_t>(CODE_IMAGE[last_block].length - 1)},
        {"a middle code block", &CODE_IMAGE[3], static_cast<uint16_t>(CODE_IMAGE[3].length / 2)},
        {"first loader byte", &LOADER_IMAGE, 0},
        {"last loader byte", &LOADER_IMAGE, static_cast<uint16_t>(LOADER_IMAGE.length - 1)},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.where);
        fresh_machine();
        UntouchedPort port;
        ImageByteFlip flip(*damage.block, damage.index);
        const ProgramOutcome outcome = run_with_keys({}, "y");
        EXPECT_EQ(outcome.exit_code, ST_CODE_CORRUPTED);
        const std::string text = output();
        // The banner and the start of validation, then only the verdict:
        // no prompt, nothing sent.
        const std::string verdict =
            "Validation sequence started...\n"
            "  ERROR(30) Modem code is corrupted\nProgram terminated\n";
        ASSERT_GE(text.size(), verdict.size());
        EXPECT_EQ(text.substr(text.size() - verdict.size()), verdict) << text;
        EXPECT_EQ(text.find(PROMPT), std::string::npos);
        port.check();
    }
}

}  // namespace

namespace {

// With the emulated modem on the line the run reaches its verdict: 0 for a
// download the modem accepts, and for a status byte of 80h or above the
// byte itself, which the run holds as a negative number.
struct ModemRunCase {
    const char* name;
    const char* modem_options;
    int exit_code;
    std::string last_line;
};

const std::vector<ModemRunCase> MODEM_RUN_CASES = {
    {"accepted", "", 0, "  Modem reports successful download!\n"},
    {"status byte E0h", "fault=replace:0xE0@loader.erase:1", 0xE0, EXPECTED_FALLBACK},
};

TEST_F(TranscriptTest, TheFinalStatusOfADownloadBecomesTheExitCode) {
    for (const ModemRunCase& row : MODEM_RUN_CASES) {
        SCOPED_TRACE(row.name);
        fresh_machine();
        std::string error;
        std::unique_ptr<ModemEndpoint> modem = modem_endpoint_create(row.modem_options, error);
        ASSERT_NE(modem, nullptr) << error;
        line_attach(modem.get());
        const ProgramOutcome outcome = run_with_keys({"/Q"});
        line_attach(nullptr);

        EXPECT_FALSE(outcome.timed_out);
        EXPECT_EQ(outcome.exit_code, row.exit_code);
        const std::string text = output();
        ASSERT_GE(text.size(), row.last_line.size());
        EXPECT_EQ(text.substr(text.size() - row.last_line.size()), row.last_line) << text;
    }
}

}  // namespace

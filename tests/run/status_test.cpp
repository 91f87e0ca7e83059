// Every status message byte for byte, the usage text, and how a status
// becomes the exit code.
#include <string>
#include <vector>

#include "expected_texts.h"
#include "base/console.h"
#include "run/exit_code.h"
#include "base/status.h"
#include "run_harness.h"

namespace {

struct MessageCase {
    ModemStatus code;
    std::string text;
};

const std::string HANDSHAKE_FAILED_LINE = "  ERROR(15) Handshake failed\n\n";

const std::vector<MessageCase> MESSAGE_CASES = {
    {ST_STOP_OK, " OK\n"},
    {ST_UNKNOWN_OPTION, "  ERROR(04) Unknown parameter in command line\n"},
    {ST_NOT_HEX, "  ERROR(05) Non Hexidecimal number\n"},
    {ST_SYNTAX_A, "  ERROR(06) Syntax error in /A\n"},
    {ST_BAD_BIT_RATE, "  ERROR(07) Unsupported bit rate\n"},
    {ST_SYNTAX_B, "  ERROR(08) Syntax error in /B\n"},
    {ST_BAD_COM_PORT, "  ERROR(09) Unsupported COM port\n"},
    {ST_SYNTAX_C, "  ERROR(10) Syntax error in /C\n"},
    {ST_BAD_IRQ, "  ERROR(11) Unsupported IRQ number\n"},
    {ST_SYNTAX_I, "  ERROR(12) Syntax error in /I\n"},
    {ST_NOT_RESPONDING, "  ERROR(13) Modem not responding\n"},
    {ST_HANDSHAKE_COMPLETE, "  Handshake complete\n"},
    {ST_PLATFORM_MISMATCH, "  ERROR(16) Modem platform not compatible with VANTOR\n"},
    {ST_COUNTRY_MISMATCH, "  ERROR(18) Modem target country not compatible with VANTOR\n"},
    {ST_DOWNLOAD_OK, "  Modem reports successful download!\n"},
    {ST_ERASING_FLASH, "  Erasing *FLASH* memory"},
    {ST_ERASURE_COMPLETE, "  Erasure complete!\n"},
    {ST_LOOKING_FOR_MODEM, "  Looking for modem\n"},
    {ST_BAD_LINE_CHECKSUM, "  ERROR(24) Modem reports bad line checksum\n"},
    {ST_BAD_CRC, "  ERROR(25) Modem reports bad CRC\n"},
    {ST_INTER_GAP_TIMEOUT, "  ERROR(26) Modem reports inter-gap timeout\n"},
    {ST_BLOCK_ERASE_ERROR, "  ERROR(27) Modem reports block erase error\n"},
    {ST_WRITE_ERROR, "  ERROR(28) Modem reports write error\n"},
    {ST_BAD_VOLTAGE, "  ERROR(29) Modem reports bad programming voltage\n"},
    {ST_CODE_CORRUPTED, "  ERROR(30) Modem code is corrupted\nProgram terminated\n"},
    {ST_ABORTED_BY_USER, std::string("Download Aborted by User\n") + EXPECTED_USAGE},
    // Values without a message of their own: always "31", then an empty line.
    {ST_CONTINUE, EXPECTED_FALLBACK},
    {17, EXPECTED_FALLBACK},
    {19, EXPECTED_FALLBACK},
    {31, EXPECTED_FALLBACK},
    {ST_UNKNOWN_REPORT, EXPECTED_FALLBACK},
    {33, EXPECTED_FALLBACK},
    {0x7F, EXPECTED_FALLBACK},
    {0, EXPECTED_FALLBACK},
    {-1, EXPECTED_FALLBACK},
    {-32, EXPECTED_FALLBACK},
    {-128, EXPECTED_FALLBACK},
    {-32768, EXPECTED_FALLBACK},
};

class StatusTest : public RunTest {};

TEST_F(StatusTest, EveryCodePrintsItsMessageExactly) {
    for (const MessageCase& row : MESSAGE_CASES) {
        SCOPED_TRACE(row.code);
        fresh_machine();
        print_status(row.code);
        EXPECT_EQ(output(), row.text);
    }
}

TEST_F(StatusTest, HandshakeFailureIsFollowedByTheEightHelpTexts) {
    print_status(ST_HANDSHAKE_FAILED);
    const std::string text = output();
    ASSERT_EQ(text.compare(0, HANDSHAKE_FAILED_LINE.size(), HANDSHAKE_FAILED_LINE), 0) << text;

    std::vector<std::string> help;
    for (size_t at = HANDSHAKE_FAILED_LINE.size(); at < text.size();) {
        const size_t end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "help text without its newline";
        help.push_back(text.substr(at, end + 1 - at));
        at = end + 1;
    }
    ASSERT_EQ(help.size(), 8u);
    EXPECT_EQ(help[0], "  If you are attempting to upgrade a modem with 20 Mhz clock speed,\n");
    EXPECT_EQ(help[1], "  you are using the incorrect VANTOR executable file.  Please download\n");
    EXPECT_EQ(help[4], "  \n");
    EXPECT_EQ(help[5], "  This message may also appear if you are running this application from\n");
    EXPECT_EQ(help[6], "  a DOS box in Windows.  You may need to retry a few times, or shut down\n");
    EXPECT_EQ(help[7], "  Windows and 'Restart in DOS mode'.\n");

    // Lines 3 and 4 point to the 20 MHz edition: the maker's bulletin board
    // by a fictitious 555 number, then its web site under .example; in the
    // style of the others and within the screen's 80 columns.
    for (const std::string& line : {help[2], help[3]}) {
        EXPECT_EQ(line.compare(0, 2, "  "), 0) << line;
        EXPECT_LT(line.size(), 80u) << line;
    }
    EXPECT_NE(help[2].find("BBS"), std::string::npos) << help[2];
    EXPECT_NE(help[2].find("555"), std::string::npos) << help[2];
    EXPECT_EQ(help[2].substr(help[2].size() - 4), " or\n") << help[2];
    EXPECT_NE(help[3].find(".example"), std::string::npos) << help[3];
}

TEST_F(StatusTest, ErasingLeavesTheCursorOnItsLine) {
    print_status(ST_ERASING_FLASH);
    console_write_text("...");
    EXPECT_EQ(output(), "  Erasing *FLASH* memory...");
    EXPECT_EQ(screen_line(1), "  Erasing *FLASH* memory...");
}

TEST_F(StatusTest, UsageTextReturnsStopOk) {
    EXPECT_EQ(print_usage(), ST_STOP_OK);
    EXPECT_EQ(output(), EXPECTED_USAGE);
}

TEST(ExitCode, SuccessIsZeroAndEveryOtherStatusIsItself) {
    EXPECT_EQ(exit_code_for(ST_DOWNLOAD_OK), 0);
    for (ModemStatus code : {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 23, 25, 30, 32}) {
        EXPECT_EQ(exit_code_for(code), code);
    }
    // A modem byte 0xE0 is stored as -32; DOS keeps the low byte, 0xE0.
    EXPECT_EQ(exit_code_for(-32), -32);
    EXPECT_EQ(static_cast<uint8_t>(exit_code_for(-32)), 0xE0);
    EXPECT_EQ(static_cast<uint8_t>(exit_code_for(-128)), 0x80);
}

TEST(ExitCode, AStatusWhoseLowByteIsZeroNeverExitsAsSuccess) {
    // DOS keeps the low byte, and a batch file reads 0 as success: such a
    // status (a modem byte 0x00 among them) exits 32, the unknown report.
    for (ModemStatus code : {0, 256, -256, 512}) {
        EXPECT_EQ(exit_code_for(code), 32) << "status " << code;
    }
}

}  // namespace

#include "base/status.h"

#include "base/console.h"

namespace {

// Shown for every value without a message of its own.  It always reads 31,
// whatever the value was; the exit code still carries the value itself.
const char FALLBACK_LINE[] = "  ERROR(31) Unknown message encountered\n";

// The advice that follows a failed handshake: the two common causes are
// the edition of the program built for the other modem clock, and a DOS
// box under Windows that keeps the serial port from us.
const char* const HANDSHAKE_HELP[] = {
    "  If you are attempting to upgrade a modem with 20 Mhz clock speed,\n",
    "  you are using the incorrect VANTOR executable file.  Please download\n",
    "  the 20 Mhz version from the Joxtel BBS at (555) 555-0142 or\n",
    "  from the Joxtel web site at http://www.joxtel.example/support\n",
    "  \n",
    "  This message may also appear if you are running this application from\n",
    "  a DOS box in Windows.  You may need to retry a few times, or shut down\n",
    "  Windows and 'Restart in DOS mode'.\n",
};

// Messages written as a line (a newline is added).
const char* line_message(ModemStatus code) {
    switch (code) {
    case ST_STOP_OK: return " OK";
    case ST_HANDSHAKE_COMPLETE: return "  Handshake complete";
    case ST_DOWNLOAD_OK: return "  Modem reports successful download!";
    case ST_ERASURE_COMPLETE: return "  Erasure complete!";
    case ST_LOOKING_FOR_MODEM: return "  Looking for modem";
    default: return nullptr;
    }
}

// Messages written as a format with the code in place of its "%02d".
const char* formatted_message(ModemStatus code) {
    switch (code) {
    case ST_UNKNOWN_OPTION: return "  ERROR(%02d) Unknown parameter in command line\n";
    case ST_NOT_HEX: return "  ERROR(%02d) Non Hexidecimal number\n";
    case ST_SYNTAX_A: return "  ERROR(%02d) Syntax error in /A\n";
    case ST_BAD_BIT_RATE: return "  ERROR(%02d) Unsupported bit rate\n";
    case ST_SYNTAX_B: return "  ERROR(%02d) Syntax error in /B\n";
    case ST_BAD_COM_PORT: return "  ERROR(%02d) Unsupported COM port\n";
    case ST_SYNTAX_C: return "  ERROR(%02d) Syntax error in /C\n";
    case ST_BAD_IRQ: return "  ERROR(%02d) Unsupported IRQ number\n";
    case ST_SYNTAX_I: return "  ERROR(%02d) Syntax error in /I\n";
    case ST_NOT_RESPONDING: return "  ERROR(%02d) Modem not responding\n";
    case ST_PLATFORM_MISMATCH: return "  ERROR(%02d) Modem platform not compatible with VANTOR\n";
    case ST_COUNTRY_MISMATCH:
        return "  ERROR(%02d) Modem target country not compatible with VANTOR\n";
    case ST_BAD_LINE_CHECKSUM: return "  ERROR(%02d) Modem reports bad line checksum\n";
    case ST_BAD_CRC: return "  ERROR(%02d) Modem reports bad CRC\n";
    case ST_INTER_GAP_TIMEOUT: return "  ERROR(%02d) Modem reports inter-gap timeout\n";
    case ST_BLOCK_ERASE_ERROR: return "  ERROR(%02d) Modem reports block erase error\n";
    case ST_WRITE_ERROR: return "  ERROR(%02d) Modem reports write error\n";
    case ST_BAD_VOLTAGE: return "  ERROR(%02d) Modem reports bad programming voltage\n";
    case ST_CODE_CORRUPTED: return "  ERROR(%02d) Modem code is corrupted\nProgram terminated\n";
    default: return nullptr;
    }
}

}  // namespace

const char* status_headline(ModemStatus code) {
    if (const char* line = line_message(code)) return line;
    if (const char* format = formatted_message(code)) return format;
    switch (code) {
    case ST_ABORTED_BY_USER: return "Download Aborted by User";
    case ST_HANDSHAKE_FAILED: return "  ERROR(%02d) Handshake failed\n";
    case ST_ERASING_FLASH: return "  Erasing *FLASH* memory";
    default: return FALLBACK_LINE;
    }
}

void print_status(ModemStatus code) {
    if (const char* line = line_message(code)) {
        console_write_line(line);
    } else if (const char* format = formatted_message(code)) {
        console_write_formatted(format, code);
    } else if (code == ST_ABORTED_BY_USER) {
        console_write_line("Download Aborted by User");
        print_usage();
    } else if (code == ST_HANDSHAKE_FAILED) {
        console_write_formatted("  ERROR(%02d) Handshake failed\n\n", code);
        for (const char* help : HANDSHAKE_HELP) {
            console_write_formatted(help);
        }
    } else if (code == ST_ERASING_FLASH) {
        // No newline: the progress dots of the erase follow on this line.
        console_write_formatted("  Erasing *FLASH* memory");
    } else {
        console_write_line(FALLBACK_LINE);
    }
}

#include "base/console.h"
#include "base/status.h"

namespace {

// Each text is written as a line; those that end in "\n" are therefore
// followed by an empty line.  /P and /JOX are left out on purpose.
const char* const USAGE_TEXT[] = {
    "Usage :\n",
    " vantor [/c=n] [/i=n] [/a=n] [/b=n] [/?]",
    "      /c=n : Com Port where n = 1,2,3,4",
    "      /i=n : IRQ Number where n = 2,3,4,5,7",
    "      /a=n : Port Base Addr where n = Hex Address of Port",
    "      /b=n : Bit Rate Where n = 9600,19200,38400,57600,115200",
    "      /q   : Quiet switch for use with batch files",
    "      /m=n : High Speed Port Multiplier where n = 1,2,4,8",
    "      /?   : This message\n",
    "EXAMPLES   : The command to set VANTOR to com port 1 with a bit rate of 19200 :",
    "                  vantor /c=1 /b=19200 <cr>\n",
    "             The command to set a custom port at com port 3 address but an",
    "             IRQ at 2 :",
    "                  vantor /c=3 /i=2 <cr>\n",
};

}  // namespace

ModemStatus print_usage(void) {
    for (const char* line : USAGE_TEXT) {
        console_write_line(line);
    }
    return ST_STOP_OK;
}

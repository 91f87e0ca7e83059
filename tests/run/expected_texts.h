// The program's fixed texts as they must appear on standard output, byte
// for byte, written out here independently of the program's own tables.
#ifndef VANTOR_TESTS_RUN_EXPECTED_TEXTS_H
#define VANTOR_TESTS_RUN_EXPECTED_TEXTS_H

inline constexpr char EXPECTED_USAGE[] =
    "Usage :\n\n"
    " vantor [/c=n] [/i=n] [/a=n] [/b=n] [/?]\n"
    "      /c=n : Com Port where n = 1,2,3,4\n"
    "      /i=n : IRQ Number where n = 2,3,4,5,7\n"
    "      /a=n : Port Base Addr where n = Hex Address of Port\n"
    "      /b=n : Bit Rate Where n = 9600,19200,38400,57600,115200\n"
    "      /q   : Quiet switch for use with batch files\n"
    "      /m=n : High Speed Port Multiplier where n = 1,2,4,8\n"
    "      /?   : This message\n\n"
    "EXAMPLES   : The command to set VANTOR to com port 1 with a bit rate of 19200 :\n"
    "                  vantor /c=1 /b=19200 <cr>\n\n"
    "             The command to set a custom port at com port 3 address but an\n"
    "             IRQ at 2 :\n"
    "                  vantor /c=3 /i=2 <cr>\n\n";

inline constexpr char EXPECTED_FALLBACK[] = "  ERROR(31) Unknown message encountered\n\n";

#endif

#include "run/confirm.h"

#include <stdint.h>

#include "base/console.h"
#include "base/dos_services.h"
#include "base/link_settings.h"

namespace {

void show_settings(void) {
    console_write_formatted("\n\nCurrent Settings :\n\n");
    if (link_settings.com_port == COM_CUSTOM) {
        console_write_formatted("  COM Port   : CUSTOM\n");
    } else {
        console_write_formatted("  COM Port   :%2d\n", link_settings.com_port);
    }
    console_write_formatted("  IRQ Number :%2d\n", link_settings.irq);
    console_write_formatted("  Base Addr  : 0x%3X\n", link_settings.base_address);
    // 115200 does not fit 16 bits: the product is formed in 32.
    console_write_formatted("  Bit Rate   : %ld bps\n\n", (int32_t)link_settings.rate_hundreds * 100);
    console_write_formatted("DOWNLOAD USING THESE SETTINGS? (Y/N) : ");
}

// The next answer key: a character in upper case, 0 for a key that is no
// answer, or DOS_NO_MORE_KEYS.  An extended key arrives as 0 and then its
// scan code; the scan code is taken here as well, so that a key such as
// Alt-2 (scan code 79h, "y") or Shift-F6 (59h, "Y") is not read as an
// answer.
int16_t read_answer_key(void) {
    int16_t key = console_read_key();
    if (key == 0) {
        int16_t scan_code = console_read_key();
        return scan_code == DOS_NO_MORE_KEYS ? DOS_NO_MORE_KEYS : 0;
    }
    if (key >= 'a' && key <= 'z') {
        key = (int16_t)(key - 'a' + 'A');
    }
    return key;
}

ModemStatus answer(char echo, ModemStatus result) {
    console_echo_char((uint8_t)echo);
    console_write_line("");
    return result;
}

}  // namespace

ModemStatus confirm_settings(void) {
    show_settings();
    for (;;) {
        int16_t key = read_answer_key();
        if (key == 'N' || key == DOS_NO_MORE_KEYS) {
            return answer('N', ST_ABORTED_BY_USER);
        }
        if (key == 'Y') {
            return answer('Y', ST_LOOKING_FOR_MODEM);
        }
    }
}

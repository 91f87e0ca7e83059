// IMGCRC.EXE: the carried firmware's CRCs as the DOS build computes them,
// through payload_byte from the blocks' own segments.
#include "payload/image.h"
#include "payload/image_crc.h"
#include "base/dos_services.h"
#include "run/main_sequence.h"

namespace {

void write_text(const char* text) {
    while (*text) {
        dos_write_stdout((uint8_t)*text++);
    }
}

void write_hex4(uint16_t value) {
    for (int shift = 12; shift >= 0; shift -= 4) {
        dos_write_stdout((uint8_t)"0123456789ABCDEF"[(value >> shift) & 15]);
    }
}

}  // namespace

int16_t vantor_main(uint16_t, const char* const*) {
    uint16_t code = code_image_crc();
    uint16_t loader = loader_image_crc();
    write_text("code=");
    write_hex4(code);
    write_text(" expected=");
    write_hex4(EXPECTED_IMAGE_CRC);
    write_text("\nloader=");
    write_hex4(loader);
    write_text(" expected=");
    write_hex4(EXPECTED_LOADER_CRC);
    write_text("\n");
    return code == EXPECTED_IMAGE_CRC && loader == EXPECTED_LOADER_CRC ? 0 : 1;
}

// Text files in the current directory through DOS handles (INT 21h).
#include "base/dos_services.h"

#include "real_mode_call.h"
#include "text_reader.h"

namespace {

// The program reads one file at a time (the configuration file); a second
// slot leaves room without needing anything allocated.
enum { TEXT_FILE_SLOTS = 2 };

struct TextFile {
    uint8_t open;
    TextReader reader;
};
TextFile text_files[TEXT_FILE_SLOTS];

uint16_t read_from_handle(int16_t handle, uint8_t* into, uint16_t size) {
    RealModeRegisters r = real_mode_registers(0x3F00);
    r.bx = (uint16_t)handle;
    r.cx = size;
    r.dx = real_mode_offset(into);
    dos_call_interrupt_21(&r);
    if (real_mode_carry(r)) {
        return 0;  // a read error ends the text like its end does
    }
    return r.ax;
}

TextFile* file_of(int16_t handle) {
    for (TextFile& file : text_files) {
        if (file.open && file.reader.handle == handle) {
            return &file;
        }
    }
    return nullptr;
}

TextFile* free_slot() {
    for (TextFile& file : text_files) {
        if (!file.open) {
            return &file;
        }
    }
    return nullptr;
}

}  // namespace

int16_t dos_open_text(const char* name) {
    TextFile* file = free_slot();
    if (file == nullptr || name == nullptr) {
        return -1;
    }
    RealModeRegisters r = real_mode_registers(0x3D00);  // open, read only
    r.dx = real_mode_offset(name);
    dos_call_interrupt_21(&r);
    if (real_mode_carry(r)) {
        return -1;
    }
    int16_t handle = (int16_t)r.ax;
    text_reader_start(&file->reader, handle, read_from_handle);
    file->open = 1;
    return handle;
}

int16_t dos_read_line(int16_t handle, char* buffer, uint16_t size) {
    TextFile* file = file_of(handle);
    if (file == nullptr) {
        if (size > 0) {
            buffer[0] = '\0';
        }
        return 0;
    }
    return text_reader_line(&file->reader, buffer, size);
}

void dos_close(int16_t handle) {
    // Only handles opened here are closed: anything else (standard input,
    // say) is no file of ours.
    TextFile* file = file_of(handle);
    if (file == nullptr) {
        return;
    }
    file->open = 0;
    RealModeRegisters r = real_mode_registers(0x3E00);
    r.bx = (uint16_t)handle;
    dos_call_interrupt_21(&r);
}

#include "exe_loader.h"

#include "disk.h"
#include "far.h"
#include "files.h"
#include "report.h"
#include "stand.h"

namespace {

// The file is read from here on; the load image follows its header, and
// the PSP and the environment go in front of the image.  The stand ends
// below 1000:0000.
const uint16_t FILE_SEGMENT = 0x1100;
const uint16_t ENVIRONMENT_SEGMENT = 0x10E0;
const uint16_t PSP_PARAGRAPHS = 0x10;

// The MZ header's fields, by their byte offsets.
enum : uint16_t {
    MZ_SIGNATURE = 0x00,
    MZ_LAST_PAGE_BYTES = 0x02,
    MZ_PAGES = 0x04,
    MZ_RELOCATIONS = 0x06,
    MZ_HEADER_PARAGRAPHS = 0x08,
    MZ_MIN_EXTRA_PARAGRAPHS = 0x0A,
    MZ_SS = 0x0E,
    MZ_SP = 0x10,
    MZ_IP = 0x14,
    MZ_CS = 0x16,
    MZ_RELOCATION_TABLE = 0x18,
};

// The PSP's fields.
enum : uint16_t {
    PSP_INT20 = 0x00,
    PSP_MEMORY_TOP = 0x02,
    PSP_TERMINATE_ADDRESS = 0x0A,
    PSP_CTRL_BREAK_ADDRESS = 0x0E,
    PSP_CRITICAL_ERROR_ADDRESS = 0x12,
    PSP_PARENT = 0x16,
    PSP_HANDLE_TABLE = 0x18,
    PSP_ENVIRONMENT = 0x2C,
    PSP_HANDLE_COUNT = 0x32,
    PSP_HANDLE_POINTER = 0x34,
    PSP_DOS_CALL = 0x50,
    PSP_FCB1 = 0x5C,
    PSP_FCB2 = 0x6C,
    PSP_TAIL_LENGTH = 0x80,
    PSP_TAIL = 0x81,
};

uint16_t header(uint16_t field) { return far_read16(FILE_SEGMENT, field); }

void fill(uint16_t segment, uint16_t offset, uint16_t count, uint8_t value) {
    for (uint16_t i = 0; i < count; ++i) {
        far_write8(segment, (uint16_t)(offset + i), value);
    }
}

// An environment with no variables, then the program's full name, as DOS
// 3 and later put it after the variables.
void build_environment(const char* name) {
    uint16_t at = 0;
    far_write8(ENVIRONMENT_SEGMENT, at++, 0);
    far_write8(ENVIRONMENT_SEGMENT, at++, 0);
    far_write16(ENVIRONMENT_SEGMENT, at, 1);
    at += 2;
    const char prefix[] = "C:\\";
    for (const char* p = prefix; *p; ++p) {
        far_write8(ENVIRONMENT_SEGMENT, at++, (uint8_t)*p);
    }
    for (const char* p = name; *p; ++p) {
        far_write8(ENVIRONMENT_SEGMENT, at++, (uint8_t)*p);
    }
    far_write8(ENVIRONMENT_SEGMENT, at, 0);
}

void build_psp(uint16_t psp, uint16_t memory_top) {
    fill(psp, 0, 0x100, 0);
    far_write8(psp, PSP_INT20, 0xCD);  // INT 20h
    far_write8(psp, PSP_INT20 + 1, 0x20);
    far_write16(psp, PSP_MEMORY_TOP, memory_top);
    // The CP/M-style far call into DOS at offset 5 is not offered (left 0).
    // What INT 22h, 23h and 24h held when the program started; put back
    // into the vector table when it ends.
    far_write32(psp, PSP_TERMINATE_ADDRESS, vector_get(VECTOR_TERMINATE_ADDRESS));
    far_write32(psp, PSP_CTRL_BREAK_ADDRESS, vector_get(VECTOR_CTRL_BREAK));
    far_write32(psp, PSP_CRITICAL_ERROR_ADDRESS, vector_get(VECTOR_CRITICAL_ERROR));
    far_write16(psp, PSP_PARENT, psp);
    // Handles 0 to 4: standard input, output, error, auxiliary, printer.
    const uint8_t handles[5] = {1, 1, 1, 0, 2};
    for (uint16_t i = 0; i < 20; ++i) {
        far_write8(psp, (uint16_t)(PSP_HANDLE_TABLE + i), i < 5 ? handles[i] : 0xFF);
    }
    far_write16(psp, PSP_ENVIRONMENT, ENVIRONMENT_SEGMENT);
    far_write16(psp, PSP_HANDLE_COUNT, 20);
    far_write16(psp, PSP_HANDLE_POINTER, PSP_HANDLE_TABLE);
    far_write16(psp, (uint16_t)(PSP_HANDLE_POINTER + 2), psp);
    far_write8(psp, PSP_DOS_CALL, 0xCD);  // INT 21h, RETF
    far_write8(psp, PSP_DOS_CALL + 1, 0x21);
    far_write8(psp, PSP_DOS_CALL + 2, 0xCB);
    // Two empty FCBs: the default drive and blank names.
    fill(psp, PSP_FCB1 + 1, 11, ' ');
    fill(psp, PSP_FCB2 + 1, 11, ' ');

    const StandTable& table = files_table();
    far_write8(psp, PSP_TAIL_LENGTH, table.command_tail_length);
    for (uint8_t i = 0; i < table.command_tail_length; ++i) {
        far_write8(psp, (uint16_t)(PSP_TAIL + i), (uint8_t)table.command_tail[i]);
    }
    far_write8(psp, (uint16_t)(PSP_TAIL + table.command_tail_length), '\r');
}

uint32_t file_bytes_by_header() {
    uint32_t pages = header(MZ_PAGES);
    uint16_t last = header(MZ_LAST_PAGE_BYTES);
    return last == 0 ? pages * 512u : (pages - 1) * 512u + last;
}

void apply_relocations(uint16_t image_segment) {
    uint16_t count = header(MZ_RELOCATIONS);
    uint16_t table = header(MZ_RELOCATION_TABLE);
    for (uint16_t i = 0; i < count; ++i) {
        uint16_t entry = (uint16_t)(table + i * 4u);
        uint16_t offset = far_read16(FILE_SEGMENT, entry);
        uint16_t segment = (uint16_t)(image_segment + far_read16(FILE_SEGMENT, (uint16_t)(entry + 2)));
        far_write16(segment, offset, (uint16_t)(far_read16(segment, offset) + image_segment));
    }
}

}  // namespace

LoadedProgram exe_load(void) {
    const StandTable& table = files_table();
    const StandFile& file = table.files[table.program_file];
    uint32_t memory_top = (uint32_t)far_read16(BIOS_DATA_SEGMENT, BIOS_MEMORY_KIB) * 64u;
    uint32_t sectors = (file.bytes + STAND_SECTOR_BYTES - 1) / STAND_SECTOR_BYTES;
    if ((uint32_t)FILE_SEGMENT + sectors * (STAND_SECTOR_BYTES / 16) > memory_top) {
        report_failure("the program's file does not fit in conventional memory");
    }
    if (!disk_read(file.first_sector, sectors, FILE_SEGMENT)) {
        report_failure("the program's file could not be read from the disk");
    }
    if (header(MZ_SIGNATURE) != 0x5A4D) {
        report_failure("the program's file is no MZ executable");
    }
    uint32_t file_bytes = file_bytes_by_header();
    uint16_t header_paragraphs = header(MZ_HEADER_PARAGRAPHS);
    if (file_bytes > file.bytes || file_bytes < header_paragraphs * 16u) {
        report_failure("the program's MZ header gives a size the file does not have");
    }
    uint16_t image_segment = (uint16_t)(FILE_SEGMENT + header_paragraphs);
    uint32_t image_bytes = file_bytes - header_paragraphs * 16u;
    uint32_t end = image_segment + (image_bytes + 15) / 16 + header(MZ_MIN_EXTRA_PARAGRAPHS);
    if (end > memory_top) {
        report_failure("the program needs more conventional memory than the machine has");
    }
    apply_relocations(image_segment);

    LoadedProgram program;
    program.psp = (uint16_t)(image_segment - PSP_PARAGRAPHS);
    program.cs = (uint16_t)(image_segment + header(MZ_CS));
    program.ip = header(MZ_IP);
    program.ss = (uint16_t)(image_segment + header(MZ_SS));
    program.sp = header(MZ_SP);
    program.image_bytes = image_bytes;
    build_environment(file.name);
    build_psp(program.psp, (uint16_t)memory_top);
    return program;
}

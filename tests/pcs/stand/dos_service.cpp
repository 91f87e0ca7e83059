// The DOS services VANTOR.EXE calls (INT 21h), carried out on the stand's
// machine: standard output to QEMU's debug console, standard input from
// the scenario's file or the BIOS keyboard, Ctrl-Break checking and INT
// 23h, the vector table, the scenario's data files, and the end of the
// program.  Any other function is answered as DOS answers an unknown one
// (carry set, error 1) and reported, so a scenario cannot pass on a call
// the stand does not carry out.
#include "dos_service.h"

#include "far.h"
#include "files.h"
#include "report.h"
#include "stand.h"
#include "trials.h"

namespace {

enum : uint16_t {
    STANDARD_INPUT = 0,
    STANDARD_OUTPUT = 1,
    STANDARD_ERROR = 2,
    FIRST_FILE_HANDLE = 5,
    OPEN_FILES = 8,
};

enum : uint16_t {
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_FAIL_ON_INT24 = 83,
};

// IOCTL 4400h device information.
enum : uint16_t {
    DEVICE_INFO_CONSOLE = 0x80D3,  // a device: console input and output
    DEVICE_INFO_FILE_ON_C = 0x0002,
};

const uint8_t CTRL_C = 0x03;
const uint8_t CR = 0x0D;
const uint8_t LF = 0x0A;

struct OpenFile {
    uint8_t open;
    HeldFile file;
    uint32_t position;
};

struct ServiceState {
    uint8_t break_checking;
    uint8_t ended;
    uint8_t standard_input_closed;
    uint32_t standard_input_position;
    OpenFile files[OPEN_FILES];
    uint16_t unsupported_calls;
};
ServiceState state;

DosFrame& frame() { return stand_dos_frame; }
uint8_t function() { return (uint8_t)(frame().ax >> 8); }
uint8_t subfunction() { return (uint8_t)frame().ax; }

void set_al(uint8_t value) { frame().ax = (uint16_t)((frame().ax & 0xFF00) | value); }

void succeed() { frame().flags &= (uint16_t)~FLAG_CARRY; }

void fail(uint16_t error) {
    frame().ax = error;
    frame().flags |= FLAG_CARRY;
}

void write_output(uint8_t byte) { port_out(DEBUGCON_PORT, byte); }

void end_program(uint8_t code) {
    frame().ax = code;
    state.ended = 1;
}

// ---- standard input ----

bool input_redirected() { return files_standard_input().bytes != nullptr; }

bool redirected_input_left() {
    HeldFile input = files_standard_input();
    return state.standard_input_position < input.size;
}

uint8_t next_redirected_byte() {
    HeldFile input = files_standard_input();
    return input.bytes[state.standard_input_position++];
}

bool console_key_waiting() { return !(stand_int16(0x0100) & 0x10000); }

uint8_t console_read_key() { return (uint8_t)stand_int16(0x0000); }

// DOS raises INT 23h when it reads Ctrl-C from the console.  The
// program's handler either returns, and the call goes on, or ends the
// program through INT 21h function 4Ch, which does not come back here.
void raise_ctrl_break() { stand_call_vector(vector_get(VECTOR_CTRL_BREAK)); }

// With checking on, DOS looks for a Ctrl-C waiting at the console during
// its other character calls too.
void check_break_if_on() {
    if (!state.break_checking || input_redirected()) {
        return;
    }
    uint32_t peek = stand_int16(0x0100);
    if (!(peek & 0x10000) && (uint8_t)peek == CTRL_C) {
        (void)console_read_key();
        raise_ctrl_break();
    }
}

uint8_t read_console_checked() {
    while (true) {
        uint8_t key = console_read_key();
        if (key != CTRL_C) {
            return key;
        }
        raise_ctrl_break();
    }
}

// ---- handles ----

OpenFile* open_file(uint16_t handle) {
    if (handle < FIRST_FILE_HANDLE || handle >= FIRST_FILE_HANDLE + OPEN_FILES) {
        return nullptr;
    }
    OpenFile* file = &state.files[handle - FIRST_FILE_HANDLE];
    return file->open ? file : nullptr;
}

void copy_name(char* into, uint16_t size) {
    uint16_t i = 0;
    for (; i + 1 < size; ++i) {
        char c = (char)far_read8(frame().ds, (uint16_t)(frame().dx + i));
        if (c == '\0') {
            break;
        }
        into[i] = c;
    }
    into[i] = '\0';
}

void open_handle() {
    if ((subfunction() & 0x07) != 0) {
        fail(ERROR_ACCESS_DENIED);  // the scenario's files are read only
        return;
    }
    char name[80];
    copy_name(name, sizeof name);
    HeldFile held = files_find(name);
    if (held.bytes == nullptr) {
        fail(ERROR_FILE_NOT_FOUND);
        return;
    }
    if (trials_critical_error_due(held.index)) {
        switch (trials_critical_error()) {
        case CRITICAL_FAIL:
            fail(ERROR_FAIL_ON_INT24);
            return;
        case CRITICAL_ABORT:
            // DOS ends the program as INT 21h function 4Ch does.
            end_program(0);
            return;
        default:
            break;  // Ignore or Retry: the open goes on
        }
    }
    for (uint16_t i = 0; i < OPEN_FILES; ++i) {
        if (!state.files[i].open) {
            state.files[i] = OpenFile{1, held, 0};
            frame().ax = (uint16_t)(FIRST_FILE_HANDLE + i);
            succeed();
            return;
        }
    }
    fail(ERROR_TOO_MANY_OPEN_FILES);
}

void close_handle() {
    uint16_t handle = frame().bx;
    if (handle == STANDARD_INPUT) {
        state.standard_input_closed = 1;
    } else if (handle >= FIRST_FILE_HANDLE) {
        OpenFile* file = open_file(handle);
        if (file == nullptr) {
            fail(ERROR_INVALID_HANDLE);
            return;
        }
        file->open = 0;
    }
    succeed();
}

// Console input through a handle: a line read with echo, ended by CR,
// given back with CR LF.
uint16_t read_console_line(uint16_t count) {
    uint16_t stored = 0;
    while (stored < count) {
        uint8_t key = read_console_checked();
        write_output(key == CR ? LF : key);
        far_write8(frame().ds, (uint16_t)(frame().dx + stored++), key);
        if (key == CR) {
            if (stored < count) {
                far_write8(frame().ds, (uint16_t)(frame().dx + stored++), LF);
            }
            break;
        }
    }
    return stored;
}

void read_handle() {
    uint16_t handle = frame().bx;
    uint16_t count = frame().cx;
    uint16_t stored = 0;
    if (handle == STANDARD_INPUT && !state.standard_input_closed) {
        if (!input_redirected()) {
            frame().ax = read_console_line(count);
            succeed();
            return;
        }
        while (stored < count && redirected_input_left()) {
            far_write8(frame().ds, (uint16_t)(frame().dx + stored++), next_redirected_byte());
        }
    } else if (OpenFile* file = open_file(handle)) {
        while (stored < count && file->position < file->file.size) {
            far_write8(frame().ds, (uint16_t)(frame().dx + stored++), file->file.bytes[file->position++]);
        }
    } else {
        fail(ERROR_INVALID_HANDLE);
        return;
    }
    frame().ax = stored;
    succeed();
}

void write_handle() {
    uint16_t handle = frame().bx;
    if (handle == STANDARD_OUTPUT || handle == STANDARD_ERROR) {
        check_break_if_on();
        for (uint16_t i = 0; i < frame().cx; ++i) {
            write_output(far_read8(frame().ds, (uint16_t)(frame().dx + i)));
        }
        frame().ax = frame().cx;
        succeed();
    } else if (handle == STANDARD_INPUT || open_file(handle) != nullptr) {
        fail(ERROR_ACCESS_DENIED);
    } else {
        fail(ERROR_INVALID_HANDLE);
    }
}

void device_control() {
    uint16_t handle = frame().bx;
    bool console_input = handle == STANDARD_INPUT && !input_redirected();
    bool known = handle <= STANDARD_ERROR || open_file(handle) != nullptr;
    if (!known || (handle == STANDARD_INPUT && state.standard_input_closed)) {
        fail(ERROR_INVALID_HANDLE);
        return;
    }
    switch (subfunction()) {
    case 0x00:  // device information
        // Standard output and error are redirected to the host's file.
        frame().dx = console_input ? DEVICE_INFO_CONSOLE : DEVICE_INFO_FILE_ON_C;
        succeed();
        return;
    case 0x06: {  // input status: FFh while input can be read
        bool ready;
        if (console_input) {
            ready = console_key_waiting();
        } else if (handle == STANDARD_INPUT) {
            ready = redirected_input_left();
        } else if (OpenFile* file = open_file(handle)) {
            ready = file->position < file->file.size;
        } else {
            ready = false;  // an output file
        }
        set_al(ready ? 0xFF : 0x00);
        succeed();
        return;
    }
    default:
        note_unsupported();
        fail(ERROR_INVALID_FUNCTION);
        return;
    }
}

// ---- keyboard functions ----

uint8_t read_key_without_echo() {
    if (input_redirected()) {
        // At the end of a redirected input DOS has nothing left to give;
        // a Ctrl-Z stands for the end, as a file's end reads in text.
        return redirected_input_left() ? next_redirected_byte() : 0x1A;
    }
    return read_console_checked();
}

void direct_console_io() {
    uint8_t dl = (uint8_t)frame().dx;
    if (dl != 0xFF) {
        write_output(dl);
        set_al(dl);
        return;
    }
    // DL = FFh: a key if one waits (ZF clear), else ZF set; no Ctrl-C check.
    bool waiting = input_redirected() ? redirected_input_left() : console_key_waiting();
    if (waiting) {
        set_al(input_redirected() ? next_redirected_byte() : console_read_key());
        frame().flags &= (uint16_t)~FLAG_ZERO;
    } else {
        set_al(0);
        frame().flags |= FLAG_ZERO;
    }
}

void key_status() {
    bool waiting = input_redirected() ? redirected_input_left() : console_key_waiting();
    if (!input_redirected()) {
        check_break_if_on();
    }
    set_al(waiting ? 0xFF : 0x00);
}

void break_checking() {
    switch (subfunction()) {
    case 0x00:
        frame().dx = (uint16_t)((frame().dx & 0xFF00) | state.break_checking);
        return;
    case 0x01:
        state.break_checking = (uint8_t)frame().dx ? 1 : 0;
        return;
    default:
        note_unsupported();
        set_al(0xFF);
        return;
    }
}

}  // namespace

void note_unsupported() {
    ++state.unsupported_calls;
    report_text("stand: unsupported: INT 21h AX=");
    report_hex16(frame().ax);
    report_end_line();
}

uint16_t dos_unsupported_calls(void) { return state.unsupported_calls; }

extern "C" uint8_t stand_dos_service(void) {
    switch (function()) {
    case 0x00:
        end_program(0);
        break;
    case 0x02:
        check_break_if_on();
        write_output((uint8_t)frame().dx);
        break;
    case 0x06:
        direct_console_io();
        break;
    case 0x08:
        set_al(read_key_without_echo());
        break;
    case 0x0B:
        key_status();
        break;
    case 0x25:
        vector_set(subfunction(), far_pointer(frame().ds, frame().dx));
        break;
    case 0x33:
        break_checking();
        break;
    case 0x35: {
        uint32_t vector = vector_get(subfunction());
        frame().es = (uint16_t)(vector >> 16);
        frame().bx = (uint16_t)vector;
        break;
    }
    case 0x3D:
        open_handle();
        break;
    case 0x3E:
        close_handle();
        break;
    case 0x3F:
        read_handle();
        break;
    case 0x40:
        write_handle();
        break;
    case 0x44:
        device_control();
        break;
    case 0x4C:
        end_program(subfunction());
        break;
    default:
        note_unsupported();
        fail(ERROR_INVALID_FUNCTION);
        break;
    }
    return state.ended;
}

extern "C" void stand_nested_service(void) {
    if (function() == 0x4C || function() == 0x00) {
        end_program(function() == 0x4C ? subfunction() : 0);
        return;
    }
    report_text("stand failure: INT 21h AX=");
    report_hex16(frame().ax);
    report_text(" called from inside another INT 21h call");
    report_end_line();
    stand_exit(STAND_FAILURE_EXIT);
}

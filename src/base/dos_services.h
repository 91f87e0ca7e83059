// The DOS and BIOS services that the console, the configuration replay and
// the reset wait use.  One implementation per machine, chosen at link time:
// platform/dos calls INT 21h, INT 10h and the BIOS data area; platform/host
// provides the same effects over the PC model.
#ifndef VANTOR_BASE_DOS_SERVICES_H
#define VANTOR_BASE_DOS_SERVICES_H

#include <stdint.h>

// ---- standard output and keyboard (INT 21h) ----

// One byte to standard output (a DOS handle write, so "> FILE" captures it).
void dos_write_stdout(uint8_t byte);
// DOS direct console output (INT 21h function 06h); byte is never 0xFF.
void dos_direct_output(uint8_t byte);

// Waits for a key and returns its character without echo (INT 21h function
// 08h: Ctrl-C and Ctrl-Break are checked and dispatched to the Ctrl-Break
// handler).  An extended key gives 0, then its scan code at the next call.
// Returns DOS_NO_MORE_KEYS when no key can ever come (standard input is
// redirected and has ended).
enum { DOS_NO_MORE_KEYS = -1 };
int16_t dos_read_key(void);
// Nonzero while a key is waiting (INT 21h function 0Bh); takes no key.
int16_t dos_key_waiting(void);

// ---- Ctrl-Break ----

// INT 21h function 33h subfunction 01h: 0 switches checking off, 1 on.
void dos_set_break_checking(uint8_t on);
// Installs the INT 23h handler.  DOS calls it during console calls when the
// user presses Ctrl-C or Ctrl-Break; a nonzero result lets the program go
// on, zero ends it with exit code 0.
typedef int (*DosBreakHandler)(void);
void dos_set_break_handler(DosBreakHandler handler);

// ---- text screen (BIOS INT 10h) ----
// Columns and rows counted from 0 here; the console layer counts from 1.

// Notes the text mode, cursor shape and attribute in force at program start.
void bios_screen_startup(void);
uint8_t bios_startup_attribute(void);
void bios_set_cursor(uint8_t column, uint8_t row);
void bios_get_cursor(uint8_t* column, uint8_t* row);
// Writes one character cell at the cursor; the cursor does not move.
void bios_write_cell(uint8_t character, uint8_t attribute);
// Clears the whole 80x25 screen in the attribute and homes the cursor.
void bios_clear_screen(uint8_t attribute);
// Cursor scan lines (INT 10h function 01h); start bit 5 set hides it.
void bios_set_cursor_lines(uint8_t start, uint8_t end);
// Sets the start-up text mode again: full-screen window, start-up cursor.
void bios_restore_mode(void);

// ---- files (INT 21h), in the current directory ----

// Opens a text file for reading; returns a handle, or -1.
int16_t dos_open_text(const char* name);
// Reads one line in text mode (a CR LF pair reads as one newline): at most
// size - 1 characters, up to and including the first newline, then a
// terminating zero.  Returns the number of characters stored, 0 at the end
// of the file or on a read error.
int16_t dos_read_line(int16_t handle, char* buffer, uint16_t size);
void dos_close(int16_t handle);

// ---- what kind of PC this is (BIOS) ----

// The first feature byte of the BIOS's system configuration table (INT 15h
// function C0h), or -1 when the BIOS does not have that call (the PC, the
// XT and the first AT BIOSes).  Only reads what the BIOS reports.
enum { BIOS_NO_CONFIGURATION_TABLE = -1 };
int16_t bios_configuration_features(void);
// The BIOS's model byte at F000:FFFEh (FFh PC, FEh and FBh XT, FCh AT).
uint8_t bios_model_byte(void);

// ---- time and exit ----

// Sleeps whole seconds by the BIOS tick count (not by the tick countdowns).
void dos_sleep_seconds(uint16_t seconds);
// Ends the program; DOS keeps the low 8 bits of the code.
void dos_exit(uint8_t code) __attribute__((noreturn));

#endif

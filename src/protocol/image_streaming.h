// Streaming the two images to the modem once it has erased its flash.
//
// The images go out byte for byte exactly as carried.  While they flow the
// modem paces the sender with XOFF and XON (consumed by uart_interrupt while
// flow_control_active is set) and may end the transfer at any moment with
// one report byte.  After the last byte it checks its flash and answers
// with one verdict byte; ST_DOWNLOAD_OK means success.
//
// The senders keep the transmit ring short: after every byte they give the
// transmitter a kick and look for a report; once more than ten bytes wait
// they stay with the ring until it has emptied, so at most eleven bytes are
// ever queued and a report is noticed within a few byte times.
#ifndef VANTOR_PROTOCOL_IMAGE_STREAMING_H
#define VANTOR_PROTOCOL_IMAGE_STREAMING_H

#include <stdint.h>

// The progress bar: one cell per fiftieth of the code image, counted
// across all its blocks and rounded down, so that whatever the image's size
// a whole transfer fills all 50 cells (the bytes left over draw nothing).
// For an image of 386,407 bytes a cell is 7,728 bytes.
constexpr uint8_t PROGRESS_BAR_CELLS = 50;
// Code page 437: an empty cell, a filled cell, and backspace.
constexpr uint8_t PROGRESS_EMPTY_CELL = 0xB0;
constexpr uint8_t PROGRESS_FILLED_CELL = 0xDB;
constexpr uint8_t CURSOR_BACK = 0x08;

// Timing, in timer ticks.
constexpr uint16_t STALL_TICKS = 180;    // a crowded ring must empty within this, ~9.9 s
constexpr uint16_t VERDICT_TICKS = 273;  // the modem's verdict after the last byte, ~15 s
// The crowded wait lasts while tx_distance is above this; with at most
// eleven bytes queued that means until the ring is empty.
constexpr uint16_t STALL_RELEASE_DISTANCE = 4096;

// Sender results: SEND_COMPLETE when every byte has been queued;
// ST_NOT_RESPONDING when a crowded ring did not empty within STALL_TICKS;
// a report 24 to 29 from the modem as it came; ST_UNKNOWN_REPORT for any
// other byte from the modem.
constexpr uint16_t SEND_COMPLETE = 0;

// Bytes of the code image, all its blocks together, and per progress cell:
// a fiftieth of them, at least 1.
uint32_t code_image_length(void);
uint32_t progress_cell_bytes(void);
uint16_t send_loader_image(void);
uint16_t send_code_image(void);

// The loader phase: announces itself (verbose), hides the cursor, switches
// flow control on, streams the loader and waits for the verdict.  Flow
// control is off again when it returns, whatever happened.  Returns 1 when
// run_state.status ends as ST_DOWNLOAD_OK, else 0.
uint16_t transmit_loader(void);

// The code phase: announces itself and draws an empty progress bar
// (verbose), switches flow control on, streams the code image and waits for
// the verdict.  Flow control stays on for the configuration replay.
// Returns 1 when run_state.status ends as ST_DOWNLOAD_OK, else 0.
uint16_t transmit_modem_code(void);

#endif

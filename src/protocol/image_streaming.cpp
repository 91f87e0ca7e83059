#include "protocol/image_streaming.h"

#include "payload/image.h"
#include "base/console.h"
#include "base/run_state.h"
#include "base/status.h"
#include "serial/byte_wait.h"
#include "serial/hw.h"
#include "serial/serial_link.h"
#include "serial/tick_countdown.h"

namespace {

// A byte the modem sends while the image flows ends the transfer: the
// reports it defines as they are, anything else (a premature verdict
// included) as an unknown report.
uint16_t report_value(uint8_t byte) {
    if (byte >= ST_BAD_LINE_CHECKSUM && byte <= ST_BAD_VOLTAGE) return byte;
    return ST_UNKNOWN_REPORT;
}

// Stays with a crowded transmit ring until it has emptied.  An XON that
// reaches the receive ring here was received before flow control was
// switched on; it still lifts the pause.
uint16_t wait_for_ring_to_empty(void) {
    tick_countdown.reply = STALL_TICKS;
    for (;;) {
        if (tick_countdown.reply == 0) return ST_NOT_RESPONDING;
        uint8_t received;
        if (rx_dequeue(received)) {
            if (received != XON) return report_value(received);
            serial_link.xoff_received = 0;
        }
        tx_kick();
        if (tx_distance() <= STALL_RELEASE_DISTANCE) return SEND_COMPLETE;
        hw_relax();
    }
}

// Queues one image byte.  Returns SEND_COMPLETE to go on with the next
// byte, or the sender's result when the transfer ends here.
uint16_t stream_byte(uint8_t byte) {
    if (tx_enqueue(byte)) return wait_for_ring_to_empty();
    tx_kick();
    uint8_t received;
    if (rx_dequeue(received)) return report_value(received);
    return SEND_COMPLETE;
}

// Waits for the verdict byte.  The transmitter gets a kick on every turn:
// the last few image bytes may still be queued behind an XOFF, and after
// the modem's XON nothing else would send them.
void receive_verdict(void) {
    tick_countdown.reply = VERDICT_TICKS;
    uint8_t verdict = 0;
    const bool received = serial_wait_for_byte(verdict, tx_kick);
    if (received && tick_countdown.reply != 0) {
        run_state.status = (ModemStatus)(int8_t)verdict;
    } else {
        run_state.status = ST_NOT_RESPONDING;
    }
}

void draw_empty_progress_bar(void) {
    console_write_text("  ");
    for (uint8_t i = 0; i < PROGRESS_BAR_CELLS; ++i) console_write_char(PROGRESS_EMPTY_CELL);
    for (uint8_t i = 0; i < PROGRESS_BAR_CELLS; ++i) console_write_char(CURSOR_BACK);
}

void draw_progress_cell(uint8_t& cells_drawn) {
    if (cells_drawn == PROGRESS_BAR_CELLS) return;
    if (run_state.verbose) console_direct_char(PROGRESS_FILLED_CELL);
    ++cells_drawn;
}

// Where the progress bar stands across the blocks of an image.  A
// cell_bytes of 0 draws nothing: the count never comes back to 0.
struct ProgressBar {
    uint32_t cell_bytes;
    uint32_t count;
    uint8_t cells_drawn;
};

// Bytes fetched from a block at a time, into a buffer on the stack.
constexpr uint16_t STREAM_CHUNK_BYTES = 256;

// Streams the first `length` bytes of a block, counting each on the bar.
// Returns SEND_COMPLETE, or the sender's result where the transfer ended.
uint16_t stream_block(const struct ImageBlock* block, uint16_t length, ProgressBar& bar) {
    uint8_t chunk[STREAM_CHUNK_BYTES];
    // Kept in locals while the bytes flow: the ring's fields are bytes,
    // which may alias the bar, so the compiler would reload it per byte.
    const uint32_t cell_bytes = bar.cell_bytes;
    uint32_t count = bar.count;
    uint16_t result = SEND_COMPLETE;
    for (uint16_t start = 0; start < length && result == SEND_COMPLETE;) {
        const uint16_t left = (uint16_t)(length - start);
        const uint16_t chunk_length = left < STREAM_CHUNK_BYTES ? left : STREAM_CHUNK_BYTES;
        payload_read(block, start, chunk, chunk_length);
        start = (uint16_t)(start + chunk_length);
        for (uint16_t i = 0; i < chunk_length; ++i) {
            // A cell is drawn before the byte that completes its share is queued.
            if (++count == cell_bytes) {
                draw_progress_cell(bar.cells_drawn);
                count = 0;
            }
            result = stream_byte(chunk[i]);
            if (result != SEND_COMPLETE) break;
        }
    }
    bar.count = count;
    return result;
}

uint16_t phase_result(void) {
    return run_state.status == ST_DOWNLOAD_OK ? 1 : 0;
}

}  // namespace

uint16_t send_loader_image(void) {
    ProgressBar no_bar = {0, 0, 0};
    return stream_block(&LOADER_IMAGE, LOADER_IMAGE_LENGTH, no_bar);
}

uint32_t code_image_length(void) {
    uint32_t total = 0;
    for (uint16_t block = 0; block < CODE_BLOCK_COUNT; ++block) total += CODE_IMAGE[block].length;
    return total;
}

uint32_t progress_cell_bytes(void) {
    uint32_t cell = code_image_length() / PROGRESS_BAR_CELLS;
    return cell == 0 ? 1 : cell;
}

uint16_t send_code_image(void) {
    ProgressBar bar = {progress_cell_bytes(), 0, 0};
    for (uint16_t block = 0; block < CODE_BLOCK_COUNT; ++block) {
        const struct ImageBlock* image_block = &CODE_IMAGE[block];
        uint16_t result = stream_block(image_block, image_block->length, bar);
        if (result != SEND_COMPLETE) return result;
    }
    // An image of fewer than 50 bytes draws a cell per byte and the rest here.
    if (code_image_length() < PROGRESS_BAR_CELLS) {
        while (bar.cells_drawn < PROGRESS_BAR_CELLS) draw_progress_cell(bar.cells_drawn);
    }
    return SEND_COMPLETE;
}

uint16_t transmit_loader(void) {
    if (run_state.verbose) {
        console_write_line("  Transmitting Loader...");
        // Shown again by the download stage once both phases are over.
        console_set_cursor_shape(CURSOR_HIDDEN);
    }
    serial_link.flow_control_active = 1;
    uint16_t result = send_loader_image();
    run_state.status = (ModemStatus)result;
    if (result == SEND_COMPLETE) {
        if (run_state.verbose) console_write_line("  Modem Calculating CRC...");
        receive_verdict();
    }
    serial_link.flow_control_active = 0;
    return phase_result();
}

uint16_t transmit_modem_code(void) {
    if (run_state.verbose) {
        console_write_line("  Transmitting Modem Code...");
        console_set_cursor_shape(CURSOR_HIDDEN);
        draw_empty_progress_bar();
    }
    serial_link.flow_control_active = 1;
    uint16_t result = send_code_image();
    run_state.status = (ModemStatus)result;
    if (result != SEND_COMPLETE) return 0;
    if (run_state.verbose) console_write_line("\n  Modem Calculating CRC...");
    receive_verdict();
    return phase_result();
}

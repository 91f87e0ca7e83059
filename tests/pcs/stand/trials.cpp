/*
 * Sets up the conditions the program is tested under and judges how it coped. trials_prepare
 * applies the start state and hooks the timer before the run. During the run
 * trials_critical_error_due picks the file open that fails, and trials_critical_error calls the
 * handler and settles the outcome. trials_report then reads the counters of the timer hook and the
 * record in critical, and returns the number of differences.
 */
#include "trials.h"

#include "far.h"
#include "files.h"
#include "report.h"
#include "stand.h"

namespace {

enum : uint8_t { VECTOR_TICK = 0x08, VECTOR_IRQ7 = 0x0F };

struct CriticalErrorTrial {
    uint8_t raised;
    uint8_t answer;        // what the handler answered in AL
    uint8_t carried_out;   // what the stand did with it
    uint8_t dos_handler;   // it reached the stand's own handler
};
// Filled in by trials_critical_error during the run and read by trials_report after it.
CriticalErrorTrial critical;

// A bit in both set and clear ends up cleared. B8h with set 01h and clear 08h gives B9h, then B1h.
uint8_t with_bits(uint8_t value, uint8_t set, uint8_t clear) {
    return (uint8_t)((value | set) & (uint8_t)~clear);
}

void apply_start_state(const StandStartState& st, uint16_t uart) {
    interrupts_off();
    port_out(PIC_MASTER_MASK, with_bits(port_in(PIC_MASTER_MASK), st.master_mask_set, st.master_mask_clear));
    port_out(PIC_SLAVE_MASK, with_bits(port_in(PIC_SLAVE_MASK), st.slave_mask_set, st.slave_mask_clear));
    // 0 means that the table's first watched UART entry is unused; only the 8259 masks are changed
    // then.
    if (uart != 0) {
        // IER first: with DLAB set its offset is the divisor's high byte.
        if (st.uart_ier_write) port_out((uint16_t)(uart + UART_IER), st.uart_ier);
        uint16_t mcr = (uint16_t)(uart + UART_MCR);
        port_out(mcr, with_bits(port_in(mcr), st.uart_mcr_set, st.uart_mcr_clear));
        // LCR comes last because uart_lcr_set may turn on DLAB, which would turn an IER write into
        // a divisor write.
        uint16_t lcr = (uint16_t)(uart + UART_LCR);
        port_out(lcr, (uint8_t)(port_in(lcr) | st.uart_lcr_set));
    }
    interrupts_on();
}

const char* answer_name(uint8_t answer) {
    switch (answer) {
    case CRITICAL_IGNORE: return "Ignore";
    case CRITICAL_RETRY: return "Retry";
    case CRITICAL_ABORT: return "Abort";
    case CRITICAL_FAIL: return "Fail";
    }
    return "an answer DOS does not know";
}

}  // namespace

// stand_main calls this before its first machine_state_read, so the changed masks and the hooked
// vector 08h belong to the state compared against and do not count as differences.
void trials_prepare(void) {
    const StandTable& table = files_table();
    apply_start_state(table.start, table.watched_uarts[0]);
    if (table.trials.spurious_irq7) {
        // No tick may reach stand_tick_entry before the saved vector it goes on to is in place.
        interrupts_off();
        stand_tick_saved_vector = vector_get(VECTOR_TICK);
        stand_irq7_found_vector = vector_get(VECTOR_IRQ7);
        vector_set(VECTOR_TICK, stand_entry_vector(stand_tick_entry));
        stand_spurious_armed = 1;
        interrupts_on();
    }
}

bool trials_critical_error_due(uint8_t file) {
    const StandTrials& t = files_table().trials;
    return t.critical_error_file != STAND_NO_FILE && t.critical_error_file == file && !critical.raised;
}

uint8_t trials_critical_error(void) {
    const StandTrials& t = files_table().trials;
    // Set before the handler is called: from here on trials_critical_error_due is false, so a
    // retried open does not meet the error again.
    critical.raised = 1;
    // Read at the time of the error, so a handler the program has installed by then is the one
    // called.
    uint32_t handler = vector_get(VECTOR_CRITICAL_ERROR);
    if (handler == stand_entry_vector(stand_int24_entry)) {
        critical.dos_handler = 1;
        critical.carried_out = CRITICAL_FAIL;
        return CRITICAL_FAIL;
    }
    // AH: the answers allowed, a read on the disk (bit 7 clear); AL: drive
    // C:; DI: the error code.
    critical.answer = stand_call_critical_error(handler, (uint16_t)(t.critical_error_ah << 8 | 2),
                                                t.critical_error_code);
    // The order of these checks matters, as one replacement can lead to the next. With AH=10h
    // (only Retry allowed) an answer of Ignore becomes Fail, and Fail, not allowed either, becomes
    // Abort.
    uint8_t done = critical.answer;
    if (done == CRITICAL_IGNORE && !(t.critical_error_ah & CRITICAL_ALLOWS_IGNORE)) done = CRITICAL_FAIL;
    if (done == CRITICAL_RETRY && !(t.critical_error_ah & CRITICAL_ALLOWS_RETRY)) done = CRITICAL_FAIL;
    if (done == CRITICAL_FAIL && !(t.critical_error_ah & CRITICAL_ALLOWS_FAIL)) done = CRITICAL_ABORT;
    // Answers 4 to 255 have no meaning and end as Abort.
    if (done > CRITICAL_FAIL) done = CRITICAL_ABORT;
    critical.carried_out = done;
    return done;
}

uint16_t trials_report(void) {
    const StandTrials& t = files_table().trials;
    uint16_t differences = 0;
    if (t.spurious_irq7) {
        report_text("stand: spurious IRQ 7s raised while IRQ 0 was in service: ");
        report_decimal(stand_spurious_raised);
        report_end_line();
        // With nothing raised the trial has tested nothing, so this counts as a difference and not
        // as a pass.
        if (stand_spurious_raised == 0) {
            report_line("difference: no spurious IRQ 7 was raised: the program's handler was never on vector 0Fh at a tick");
            ++differences;
        }
        if (stand_spurious_ended_irq0 != 0) {
            report_text("stand: difference: ");
            report_decimal(stand_spurious_ended_irq0);
            report_text(" spurious IRQ 7s were answered with an EOI, which ended IRQ 0's service early");
            report_end_line();
            // Adds one however many there were; the number itself is only in the text.
            ++differences;
        }
    }
    if (t.critical_error_file != STAND_NO_FILE) {
        if (!critical.raised) {
            report_line("difference: the critical error was never met: the program did not open its file");
            ++differences;
        } else if (critical.dos_handler) {
            report_line("difference: the critical error reached DOS's own handler, which asks \"Abort, Retry, "
                        "Fail?\" and waits for a key");
            ++differences;
        } else {
            // A note, not counted, even where the two answers differ: Ignore with AH=18h is shown
            // as carried out as Fail.
            report_text("stand: note: critical error with AH=");
            report_hex8(t.critical_error_ah);
            report_text(": the handler answered ");
            report_text(answer_name(critical.answer));
            report_text(", carried out as ");
            report_text(answer_name(critical.carried_out));
            report_end_line();
        }
    }
    return differences;
}

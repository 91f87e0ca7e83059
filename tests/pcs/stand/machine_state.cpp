#include "machine_state.h"

#include "far.h"
#include "files.h"
#include "report.h"
#include "stand.h"

namespace {

uint8_t in_service(uint16_t command_port) {
    port_out(command_port, PIC_READ_ISR);
    uint8_t isr = port_in(command_port);
    port_out(command_port, PIC_READ_IRR);  // back to the 8259's default read
    return isr;
}

// IER shares its offset with the divisor latch's high byte: with DLAB
// set, DLAB is cleared for the read and set again.
UartState read_uart(uint16_t base) {
    UartState uart;
    uart.base = base;
    uart.lcr = port_in((uint16_t)(base + UART_LCR));
    if (uart.lcr & UART_LCR_DLAB) {
        port_out((uint16_t)(base + UART_LCR), (uint8_t)(uart.lcr & ~UART_LCR_DLAB));
        uart.ier = port_in((uint16_t)(base + UART_IER));
        port_out((uint16_t)(base + UART_LCR), uart.lcr);
    } else {
        uart.ier = port_in((uint16_t)(base + UART_IER));
    }
    uart.mcr = port_in((uint16_t)(base + UART_MCR));
    return uart;
}

void difference_bytes(const char* what, uint8_t before, uint8_t after) {
    report_text("stand: difference: ");
    report_text(what);
    report_text(" ");
    report_hex8(before);
    report_text(" before, ");
    report_hex8(after);
    report_text(" after");
    report_end_line();
}

uint16_t compare_byte(const char* what, uint8_t before, uint8_t after) {
    if (before == after) {
        return 0;
    }
    difference_bytes(what, before, after);
    return 1;
}

void uart_label(const char* kind, uint16_t base, const char* field) {
    report_text(kind);
    report_text("UART ");
    report_hex16(base);
    report_text(" ");
    report_text(field);
    report_text(" ");
}

uint16_t compare_uart(const UartState& before, const UartState& after) {
    uint16_t differences = 0;
    // What the next user of the port or its IRQ line depends on: the
    // interrupts the UART raises, whether INTR reaches the line (OUT2),
    // loopback, and DLAB, which hides RBR, THR and IER.  Word length,
    // parity, DTR, RTS and OUT1 are the line's settings, which a program
    // may leave as it used them.
    struct Field {
        const char* name;
        uint8_t before, after, counted_bits;
    } fields[3] = {
        {"IER", before.ier, after.ier, 0xFF},
        {"LCR", before.lcr, after.lcr, UART_LCR_DLAB},
        {"MCR", before.mcr, after.mcr, (uint8_t)(UART_MCR_OUT2 | UART_MCR_LOOP)},
    };
    for (const Field& f : fields) {
        if (f.before == f.after) {
            continue;
        }
        bool counted = ((f.before ^ f.after) & f.counted_bits) != 0;
        // DLAB found set (a program before left it so) and cleared is the
        // port made usable again, not a change the next user minds.
        if (f.counted_bits == UART_LCR_DLAB && (f.after & UART_LCR_DLAB) == 0) counted = false;
        uart_label(counted ? "stand: difference: " : "stand: note: ", before.base, f.name);
        report_hex8(f.before);
        report_text(" before, ");
        report_hex8(f.after);
        report_text(" after");
        report_end_line();
        differences += counted ? 1 : 0;
    }
    return differences;
}

uint16_t compare_vectors(const MachineState& before, const MachineState& after, uint16_t first = 0,
                         uint16_t last = 255, const char* when = "") {
    uint16_t differences = 0;
    for (uint16_t v = first; v <= last; ++v) {
        if (before.vectors[v] == after.vectors[v]) {
            continue;
        }
        report_text("stand: difference: vector ");
        report_hex8((uint8_t)v);
        report_text("h ");
        report_text(when);
        report_far_pointer(before.vectors[v]);
        report_text(" before, ");
        report_far_pointer(after.vectors[v]);
        report_text(" after");
        report_end_line();
        ++differences;
    }
    return differences;
}

}  // namespace

void machine_state_read(MachineState* into) {
    interrupts_off();
    into->master_mask = port_in(PIC_MASTER_MASK);
    into->slave_mask = port_in(PIC_SLAVE_MASK);
    into->master_in_service = in_service(PIC_MASTER_COMMAND);
    into->slave_in_service = in_service(PIC_SLAVE_COMMAND);
    const StandTable& table = files_table();
    for (int i = 0; i < STAND_MAX_WATCHED_UARTS; ++i) {
        uint16_t base = table.watched_uarts[i];
        into->uarts[i] = base != 0 ? read_uart(base) : UartState{0, 0, 0, 0};
    }
    for (uint16_t v = 0; v < 256; ++v) {
        into->vectors[v] = vector_get((uint8_t)v);
    }
    interrupts_on();
}

uint16_t machine_state_compare(const MachineState& before, const MachineState& after) {
    uint16_t differences = 0;
    differences += compare_byte("master 8259 mask", before.master_mask, after.master_mask);
    differences += compare_byte("slave 8259 mask", before.slave_mask, after.slave_mask);
    differences += compare_byte("master 8259 in service", before.master_in_service, after.master_in_service);
    differences += compare_byte("slave 8259 in service", before.slave_in_service, after.slave_in_service);
    for (int i = 0; i < STAND_MAX_WATCHED_UARTS; ++i) {
        if (before.uarts[i].base != 0) {
            differences += compare_uart(before.uarts[i], after.uarts[i]);
        }
    }
    differences += compare_vectors(before, after);
    return differences;
}

uint16_t machine_state_compare_dos_vectors(const MachineState& before, const MachineState& at_end) {
    // INT 23h may be left to DOS: a program's Ctrl-Break handler stays
    // until the program has ended, and DOS's putting it back is what ends
    // it.  INT 22h is no program's to change, and a critical-error handler
    // still in place at the end means the program was ended by a path it
    // did not take itself.
    if (before.vectors[VECTOR_CTRL_BREAK] != at_end.vectors[VECTOR_CTRL_BREAK]) {
        report_text("stand: note: vector 23h left to DOS to put back: ");
        report_far_pointer(at_end.vectors[VECTOR_CTRL_BREAK]);
        report_end_line();
    }
    return (uint16_t)(compare_vectors(before, at_end, VECTOR_TERMINATE_ADDRESS, VECTOR_TERMINATE_ADDRESS,
                                      "at the program's end ") +
                      compare_vectors(before, at_end, VECTOR_CRITICAL_ERROR, VECTOR_CRITICAL_ERROR,
                                      "at the program's end "));
}

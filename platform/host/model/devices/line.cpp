#include "devices/line.h"

#include "devices/uart.h"

namespace vantor::pc {

namespace {

constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_LOOP = 0x10;

// Nothing on the cable: what the PC sends vanishes, nothing ever arrives.
struct NothingAttached final : LineEndpoint {
    void line_byte_from_pc(uint8_t, uint32_t) override {}
};

NothingAttached nothing_attached;

struct Line {
    Uart* wired = nullptr;
    LineEndpoint* endpoint = &nothing_attached;
    bool far_end_gone = false;
    Nanoseconds byte_ended_at = 0;  // of the byte from the PC handed over last
    bool flow_control = false;      // the program's XON/XOFF is on
};

Line line;

bool is_wired(const Uart& uart) { return line.wired == &uart; }

// DTR and RTS as they leave the chip: loopback mode holds them inactive.
void control_lines(const Uart& uart, bool& dtr, bool& rts) {
    const bool looped = uart.mcr & MCR_LOOP;
    dtr = !looped && (uart.mcr & MCR_DTR);
    rts = !looped && (uart.mcr & MCR_RTS);
}

// Level of bit `index` of an 8N1 frame as the sender draws it: start bit
// low, data bits LSB first, then the stop bit and the idle line, high.
bool frame_level(uint8_t byte, uint64_t index) {
    if (index == 0) return false;
    if (index <= 8) return (byte >> (index - 1)) & 1;
    return true;
}

}  // namespace

void line_attach(LineEndpoint* endpoint) {
    line.endpoint = endpoint ? endpoint : &nothing_attached;
    const bool was_held = line.far_end_gone;
    line.far_end_gone = false;
    if (!line.wired) return;
    if (was_held) uart_transmitter_released(*line.wired);
    const bool powered = endpoint != nullptr;
    uart_set_modem_inputs(*line.wired, powered, powered, false, powered);
    if (!endpoint) return;
    endpoint->line_settings_changed(uart_bit_rate(*line.wired),
                                    static_cast<uint8_t>(line.wired->lcr & ~LCR_DLAB));
    bool dtr, rts;
    control_lines(*line.wired, dtr, rts);
    endpoint->line_control_changed(dtr, rts);
    endpoint->line_flow_control_changed(line.flow_control);
}

void line_program_flow_control(bool active) {
    if (active == line.flow_control) return;
    line.flow_control = active;
    line.endpoint->line_flow_control_changed(active);
}

bool line_program_flow_control_active() { return line.flow_control; }

LineEndpoint* line_endpoint() { return line.endpoint; }

void line_send_to_pc(uint8_t byte, uint32_t bit_rate) {
    if (line.wired) uart_receive_from_line(*line.wired, byte, bit_rate);
}

uint8_t line_garble(uint8_t byte, uint32_t sent_rate, uint32_t receiver_rate,
                    bool* framing_error) {
    if (framing_error) *framing_error = false;
    if (sent_rate == 0 || receiver_rate == 0) return byte;
    const uint64_t difference =
        sent_rate > receiver_rate ? sent_rate - receiver_rate : receiver_rate - sent_rate;
    if (difference * 100 <= uint64_t{LINE_RATE_TOLERANCE_PERCENT} * receiver_rate) return byte;

    // Data bit i is sampled 1.5 + i receiver bit times after the falling
    // edge of the start bit, which is (2i + 3) / 2 * sent / receiver of the
    // sender's bit times.
    uint8_t value = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const uint64_t index = (2 * i + 3) * uint64_t{sent_rate} / (2 * uint64_t{receiver_rate});
        if (frame_level(byte, index)) value |= static_cast<uint8_t>(1u << i);
    }
    if (framing_error) *framing_error = true;
    return value;
}

Nanoseconds line_frame_time(uint32_t bit_rate, unsigned bits_per_frame) {
    if (bit_rate == 0) return 0;
    return (uint64_t{bits_per_frame} * NANOSECONDS_PER_SECOND + bit_rate / 2) / bit_rate;
}

void line_wire(Uart* uart) {
    line.wired = uart;
    line.endpoint = &nothing_attached;
    line.far_end_gone = false;
    line.flow_control = false;
}

void line_far_end_gone() { line.far_end_gone = true; }

bool line_far_end_is_gone() { return line.far_end_gone; }

bool line_holds_transmitter(const Uart& uart) { return line.far_end_gone && is_wired(uart); }

Uart* line_wired_uart() { return line.wired; }

Nanoseconds line_byte_ended_at() { return line.byte_ended_at; }

void line_byte_from_uart(const Uart& uart, uint8_t byte, uint32_t bit_rate, Nanoseconds ended_at) {
    if (is_wired(uart)) line.byte_ended_at = ended_at;
    if (is_wired(uart)) line.endpoint->line_byte_from_pc(byte, bit_rate);
}

Nanoseconds line_transmit_hold_for_uart(const Uart& uart) {
    return is_wired(uart) ? line.endpoint->line_transmit_hold() : 0;
}

void line_uart_settings_changed(const Uart& uart) {
    if (!is_wired(uart)) return;
    line.endpoint->line_settings_changed(uart_bit_rate(uart),
                                         static_cast<uint8_t>(uart.lcr & ~LCR_DLAB));
}

void line_uart_control_changed(const Uart& uart) {
    if (!is_wired(uart)) return;
    bool dtr, rts;
    control_lines(uart, dtr, rts);
    line.endpoint->line_control_changed(dtr, rts);
}

}  // namespace vantor::pc

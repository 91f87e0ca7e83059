#include "protocol/handshake.h"

#include "base/link_settings.h"
#include "base/run_state.h"
#include "serial/byte_wait.h"
#include "serial/hw.h"
#include "serial/port_setup.h"
#include "serial/serial_link.h"
#include "serial/tick_countdown.h"

const struct WakeUpSequence WAKE_UP_SEQUENCE = {{'A', 'T'}, MODEM_ACCESS_CODE};

uint8_t wake_up_sequence_byte(uint8_t position) {
    if (position < 2) return WAKE_UP_SEQUENCE.greeting[position];
    return WAKE_UP_SEQUENCE.access_code[position - 2];
}

bool platform_accepted(uint8_t platform_code) {
    for (uint8_t i = 0; i < ACCEPTED_PLATFORM_COUNT; ++i) {
        if (ACCEPTED_PLATFORMS[i] == platform_code) return true;
    }
    return false;
}

namespace {

bool is_wake_up_reply(uint8_t byte) {
    for (uint8_t i = 0; i < WAKE_UP_REPLY_COUNT; ++i) {
        if (WAKE_UP_REPLIES[i] == byte) return true;
    }
    return false;
}

// Waits for one received byte while the handshake's budget lasts.  Returns
// true with the byte, false when `reply` ran out first.
bool receive_within_budget(uint8_t &byte) { return serial_wait_for_byte(byte, nullptr); }

void wait_for_budget_to_run_out(void) {
    while (tick_countdown.reply != 0) hw_relax();
}

void switch_divisor(uint8_t divisor) {
    link_settings.divisor = divisor;
    serial_set_divisor();
}

// The modem sends its reply after whatever it likes (an echo of "AT", line
// noise); only one of the four reply bytes ends the wait.
void wait_for_wake_up_reply(struct ModemIdentity &identity) {
    uint8_t byte;
    while (receive_within_budget(byte)) {
        if (is_wake_up_reply(byte)) {
            identity.bytes[IDENTITY_WAKE_UP_REPLY] = byte;
            return;
        }
    }
}

// Throws away everything heard for PROBE_DRAIN_TICKS: what arrived at the
// probe rate, and anything still waiting from the wake-up.
void drain_receive_ring(void) {
    tick_countdown.pacing = PROBE_DRAIN_TICKS;
    while (tick_countdown.pacing != 0) {
        uint8_t discarded;
        if (serial_get_byte(discarded) == 0) hw_relax();
    }
}

// The line is proved when the first byte heard at the echo rate is the
// probe.  A late byte counts as no byte: the budget is the whole exchange.
bool echo_arrived(void) {
    uint8_t byte = 0;
    bool received = receive_within_budget(byte);
    if (tick_countdown.reply == 0) return false;
    return received && byte == SPEED_PROBE;
}

void receive_identity(struct ModemIdentity &identity) {
    while (identity.identity_received < IDENTITY_LENGTH - 1) {
        uint8_t byte;
        if (!receive_within_budget(byte)) return;
        identity.bytes[1 + identity.identity_received] = byte;
        identity.identity_received = (uint8_t)(identity.identity_received + 1);
    }
}

uint16_t selected_flash_check(uint16_t check_select) {
    return check_select == CHECK_CODE ? CODE_FLASH_CHECK : LOADER_FLASH_CHECK;
}

void send_phase(uint8_t phase_byte, uint16_t check_select) {
    uint16_t check = selected_flash_check(check_select);
    serial_put_byte(phase_byte);
    serial_put_byte((int16_t)(check >> 8));
    serial_put_byte((int16_t)(check & 0xFF));
}

// The verdict on a complete identity.  An accepted platform is remembered
// for the rest of the run, so a later handshake passes the platform test
// whatever code it reports; position 3 must be 0 every time.
ModemStatus judge_identity(const struct ModemIdentity &identity) {
    if (platform_accepted(identity.bytes[IDENTITY_PLATFORM])) run_state.platform_ok = 1;
    if (!run_state.platform_ok) return ST_PLATFORM_MISMATCH;
    if (identity.bytes[IDENTITY_MUST_BE_ZERO] != 0) return ST_HANDSHAKE_FAILED;
    return ST_HANDSHAKE_COMPLETE;
}

}  // namespace

ModemStatus run_handshake(uint8_t phase_byte, uint16_t check_select) {
    struct ModemIdentity identity = {{0, 0, 0, 0, 0}, 0};

    tick_countdown.reply = HANDSHAKE_TICKS;
    // Flow control is off from here on, so nothing would ever lift a pause
    // that the modem asked for before it restarted; the wake-up must go out.
    serial_link.xoff_received = 0;

    for (uint8_t i = 0; i < WAKE_UP_SEQUENCE_LENGTH; ++i) {
        serial_put_byte(wake_up_sequence_byte(i));
    }
    // No reply is no reason to stop here: the speed proof fails on its own.
    wait_for_wake_up_reply(identity);

    uint8_t chosen_divisor = link_settings.divisor;
    switch_divisor((uint8_t)(PROBE_DIVISOR_FACTOR * link_settings.multiplier));
    serial_put_byte(SPEED_PROBE);
    drain_receive_ring();

    switch_divisor((uint8_t)(ECHO_DIVISOR_FACTOR * link_settings.multiplier));
    if (!echo_arrived()) {
        // Echo or not, a failed speed proof ends only when the exchange's
        // budget does; nothing more is sent to the modem.
        wait_for_budget_to_run_out();
        return ST_HANDSHAKE_FAILED;
    }
    switch_divisor(chosen_divisor);

    receive_identity(identity);
    ModemStatus verdict = ST_HANDSHAKE_FAILED;
    // A short identity is no identity: positions that never arrived are not
    // tested, the modem is refused like any other.
    if (identity.identity_received == IDENTITY_LENGTH - 1) verdict = judge_identity(identity);

    if (verdict == ST_HANDSHAKE_COMPLETE) {
        send_phase(phase_byte, check_select);
    } else {
        serial_put_byte(HANDSHAKE_REFUSAL);
    }
    return verdict;
}

// The handshake of a download phase, from the modem's side: the speed
// proof (the probe heard at the probe rate, echoed at the echo rate after
// the PC's drain), the identity bytes at the chosen rate, then the phase
// byte and check value, after which the flash is erased.
#include <cstdio>

#include "emulated_modem.h"
#include "modem_values.h"

namespace vantor::modem {

namespace {
constexpr uint8_t SPEED_PROBE = 0x51;
constexpr uint8_t PHASE_LOADER = 2;
constexpr uint8_t PHASE_CODE = 4;
constexpr uint8_t PHASE_REFUSED = 0x00;
constexpr uint8_t ST_ERASING_FLASH = 21;
constexpr uint8_t ST_ERASURE_COMPLETE = 22;
}  // namespace

void EmulatedModem::enter_probe_wait() {
    set_mode(ModemMode::ProbeWait);
    uint64_t epoch = epoch_;
    mode_timer_ = env_.schedule(now() + settings_.handshake_timeout, [this, epoch] {
        mode_timer_ = 0;
        if (epoch != epoch_) return;
        handshake().outcome = "no probe";
        enter_idle("no speed probe within " + modem_format_duration(settings_.handshake_timeout));
    });
}

void EmulatedModem::receive_probe(uint8_t byte, uint32_t rate) {
    uint8_t raw = byte;
    if (input_faults(expected_phase(), ModemStep::Echo, 0, byte) != InputFate::Keep) return;
    bool framing_error = false;
    uint8_t heard = hear({byte, rate, arrival_}, settings_.probe_rate, &framing_error);
    if (heard != SPEED_PROBE || framing_error) {
        std::string how = rate ? " (sent at " + std::to_string(rate) + " bit/s" +
                                     (framing_error ? ", framing error)" : ")")
                               : "";
        handshake().outcome = "probe not heard";
        enter_idle("heard " + modem_format_byte(heard) + how + " instead of the speed probe at " +
                   std::to_string(settings_.probe_rate) + " bit/s: not answered");
        // It may be the start of a new wake-up at the chosen rate.
        receive_idle(raw, rate);
        return;
    }
    handshake().probe_heard = true;
    env_.cancel(mode_timer_);
    mode_timer_ = 0;
    set_mode(ModemMode::EchoPending);
    log("speed probe heard at " + std::to_string(settings_.probe_rate) + " bit/s: echoing at " +
        std::to_string(settings_.echo_rate) + " bit/s in " + modem_format_duration(settings_.echo_delay));
    emit(expected_phase(), ModemStep::Echo, 0, SPEED_PROBE, settings_.echo_rate, now() + settings_.echo_delay,
         [this] { send_identity(0); });
}

void EmulatedModem::send_identity(size_t index) {
    const uint8_t identity[4] = {settings_.country, settings_.platform, settings_.reserved, settings_.spare};
    if (index == 4) {
        enter_phase_wait();
        return;
    }
    if (index == 0)
        log("identity " + modem_format_byte(identity[0]) + " " + modem_format_byte(identity[1]) + " " +
            modem_format_byte(identity[2]) + " " + modem_format_byte(identity[3]) + " at " +
            std::to_string(current_rate_) + " bit/s");
    ModemTime not_before = index == 0 ? now() + settings_.identity_delay : 0;
    emit(expected_phase(), ModemStep::Identity, index, identity[index], current_rate_, not_before,
         [this, index] { send_identity(index + 1); });
}

void EmulatedModem::enter_phase_wait() {
    set_mode(ModemMode::PhaseWait);
    phase_count_ = 0;
    uint64_t epoch = epoch_;
    mode_timer_ = env_.schedule(now() + settings_.handshake_timeout, [this, epoch] {
        mode_timer_ = 0;
        if (epoch != epoch_) return;
        handshake().outcome = "no phase byte";
        enter_idle("no phase byte within " + modem_format_duration(settings_.handshake_timeout));
    });
}

void EmulatedModem::receive_phase(uint8_t byte, uint32_t rate) {
    uint8_t raw = byte;
    if (input_faults(expected_phase(), ModemStep::Phase, static_cast<uint64_t>(phase_count_), byte) !=
        InputFate::Keep)
        return;
    bool framing_error = false;
    uint8_t heard = hear({byte, rate, arrival_}, current_rate_, &framing_error);
    if (phase_count_ == 0) {
        if (heard == PHASE_REFUSED && !framing_error) {
            handshake().outcome = "refused";
            enter_idle("the PC turned the modem down (0x00)");
            return;
        }
        if ((heard != PHASE_LOADER && heard != PHASE_CODE) || framing_error) {
            handshake().outcome = "unexpected byte";
            enter_idle("heard " + modem_format_byte(heard) + " where the phase byte belongs");
            receive_idle(raw, rate);
            return;
        }
    }
    phase_bytes_[phase_count_++] = heard;
    if (phase_count_ == 3) begin_phase();
}

void EmulatedModem::begin_phase() {
    env_.cancel(mode_timer_);
    mode_timer_ = 0;
    uint8_t phase_byte = phase_bytes_[0];
    phase_kind_ = phase_byte == PHASE_CODE ? FaultPhase::Code : FaultPhase::Loader;
    check_value_ = static_cast<uint16_t>(phase_bytes_[1] << 8 | phase_bytes_[2]);
    handshake().phase_byte = phase_byte;
    handshake().outcome = "phase";

    PhaseSummary entry;
    entry.phase = std::string(modem_phase_name(phase_kind_));
    entry.phase_byte = phase_byte;
    entry.bit_rate = current_rate_;
    entry.bit_rate_from = rate_from_;
    entry.check_value_received = check_value_;
    entry.erase_started = now();
    current().phases.push_back(entry);

    char check[8];
    std::snprintf(check, sizeof check, "0x%04X", check_value_);
    log("phase byte " + std::to_string(phase_byte) + " (" + entry.phase + "), check value " + check +
        ": erasing the flash");
    set_mode(ModemMode::Erasing);
    flash_.erase();
    FaultPhase kind = phase_kind_;
    emit(kind, ModemStep::Erase, 0, ST_ERASING_FLASH, current_rate_, 0, [this, kind] {
        emit(kind, ModemStep::Erase, 1, ST_ERASURE_COMPLETE, current_rate_, now() + settings_.erase_time,
             [this] { enter_streaming(); });
    });
}

}  // namespace vantor::modem

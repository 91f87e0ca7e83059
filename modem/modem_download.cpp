// Receiving an image: every byte goes into the receive buffer; the flash
// programmer takes the bytes out, checks each record, and programs its
// data at the write speed, stalling briefly after every sector.  XOFF and
// XON keep the buffer from overflowing.  After the end record the modem
// computes the CRC of its flash and gives its verdict, and after a good
// one it restarts into what it has just received.
#include <algorithm>
#include <cstdio>

#include "emulated_modem.h"
#include "modem_crc.h"
#include "modem_values.h"

namespace vantor::modem {

namespace {
constexpr uint8_t ST_DOWNLOAD_OK = 20;
constexpr uint8_t ST_BAD_LINE_CHECKSUM = 24;
constexpr uint8_t ST_BAD_CRC = 25;
constexpr uint8_t ST_INTER_GAP_TIMEOUT = 26;
constexpr uint8_t ST_WRITE_ERROR = 28;

std::string hex4(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}
std::string hex5(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%05X", value);
    return text;
}
}  // namespace

void EmulatedModem::enter_streaming() {
    set_mode(ModemMode::Streaming);
    phase().erase_ended = now();
    parser_.reset();
    base_ = 0;
    stream_index_ = 0;
    since_stall_ = 0;
    buffer_clear();
    xoff_for_buffer_ = xoff_for_fault_ = xoff_sent_ = false;
    log("erasure complete: receiving the " + phase().phase + " image at " + std::to_string(current_rate_) +
        " bit/s");
    arm_gap_timer();
}

void EmulatedModem::receive_stream(uint8_t byte, uint32_t rate) {
    uint64_t index = stream_index_++;
    if (input_faults(phase_kind_, ModemStep::Stream, index, byte) != InputFate::Keep) return;
    if (mode_ != ModemMode::Streaming) return;
    buffer_push({byte, rate, arrival_});
    arm_gap_timer();
    if (watchdog_timer_) arm_watchdog();
}

void EmulatedModem::consume_stream_byte(const Received& item) {
    PhaseSummary& p = phase();
    ++p.bytes_received;
    if (!p.first_byte) p.first_byte = item.at;
    p.last_byte = item.at;
    bool framing_error = false;
    uint8_t byte = hear(item, current_rate_, &framing_error);
    if (framing_error) ++p.framing_errors;
    if (parser_.feed(byte) == RecordParser::Result::Record) handle_record(parser_.record(), item.at);
}

void EmulatedModem::charge(ModemTime arrived, ModemTime cost) {
    // Work starts when the last one is done and its input is there, on the
    // modem's own time line: a late timer on a busy host does not make the
    // flash any slower.
    busy_until_ = std::max(busy_until_, arrived) + cost;
}

void EmulatedModem::handle_record(const ParsedRecord& record, ModemTime arrived) {
    PhaseSummary& p = phase();
    ++p.records;
    std::string which = "record " + std::to_string(p.records) + " (type " + modem_format_byte(record.type) +
                        ", address " + hex4(record.address) + ")";
    if (!record.checksum_ok) {
        ++p.checksum_errors;
        stream_fail(ST_BAD_LINE_CHECKSUM, "bad checksum", which + ": checksum " + modem_format_byte(record.checksum) +
                                                              " does not make the record add up to 0");
        return;
    }
    auto word = [&](int i) { return static_cast<uint32_t>(record.data[i] << 8 | record.data[i + 1]); };
    switch (record.type) {
        case 0x00: {
            for (unsigned i = 0; i < record.count; ++i) {
                uint32_t address = base_ + record.address + i;
                if (!ModemFlash::contains(address)) {
                    stream_fail(ST_WRITE_ERROR, "write outside the flash",
                                which + ": address " + hex5(address) + " is outside the flash (0x80000-0xFFFFF)");
                    return;
                }
                uint8_t old = flash_.read(address);
                if (!flash_.program(address, record.data[i])) {
                    stream_fail(ST_WRITE_ERROR, "write error",
                                which + ": the cell at " + hex5(address) + " holds " + modem_format_byte(old) +
                                    " and cannot take " + modem_format_byte(record.data[i]));
                    return;
                }
            }
            p.data_bytes += record.count;
            // Programming time, and a stall at every sector's worth.
            ModemTime cost = static_cast<ModemTime>(record.count) * MODEM_NS_PER_S / settings_.write_rate;
            since_stall_ += record.count;
            while (since_stall_ >= settings_.sector) {
                since_stall_ -= settings_.sector;
                cost += settings_.sector_stall;
            }
            charge(arrived, cost);
            return;
        }
        case 0x01:
            stream_complete();
            return;
        case 0x02:
            if (record.count != 2) break;
            base_ = word(0) << 4;
            return;
        case 0x03:
            if (record.count != 4) break;
            log("start address " + hex4(word(0)) + ":" + hex4(word(2)));
            return;
        case 0x04:
            if (record.count != 2) break;
            base_ = word(0) << 16;
            return;
        case 0x05:
            if (record.count != 4) break;
            return;
        default:
            stream_fail(ST_BAD_LINE_CHECKSUM, "unknown record type", which + ": unknown record type");
            return;
    }
    stream_fail(ST_BAD_LINE_CHECKSUM, "malformed record",
                which + ": " + std::to_string(record.count) + " data bytes do not fit the type");
}

void EmulatedModem::stream_fail(uint8_t report, const std::string& outcome, const std::string& why) {
    PhaseSummary& p = phase();
    p.report = report;
    p.outcome = outcome;
    log(why + ": reporting " + std::to_string(report));
    send_plain(report, current_rate_);
    enter_idle("phase given up");
    env_.state_changed();
}

void EmulatedModem::stream_complete() {
    PhaseSummary& p = phase();
    p.end_record = now();
    p.bytes_after_end += rx_buffer_.size();
    set_mode(ModemMode::Calculating);
    env_.cancel(gap_timer_);
    gap_timer_ = 0;
    buffer_clear();
    if (xoff_sent_) {
        // Nothing more is wanted, but leave the sender free to talk.
        transmitter_.queue_ahead(outgoing(0x11, current_rate_));
        xoff_sent_ = false;
        ++p.xon_count;
    }
    xoff_for_buffer_ = xoff_for_fault_ = false;
    char line[160];
    std::snprintf(line, sizeof line, "end record after %llu bytes, %llu records, %llu data bytes: calculating the CRC",
                  static_cast<unsigned long long>(p.bytes_received), static_cast<unsigned long long>(p.records),
                  static_cast<unsigned long long>(p.data_bytes));
    log(line);
    uint64_t epoch = epoch_;
    mode_timer_ = env_.schedule(now() + settings_.crc_time, [this, epoch] {
        mode_timer_ = 0;
        if (epoch == epoch_) deliver_verdict();
    });
}

void EmulatedModem::deliver_verdict() {
    PhaseSummary& p = phase();
    uint8_t verdict = ST_BAD_CRC;
    bool code_phase = phase_kind_ == FaultPhase::Code;
    bool check_word_ok = true;
    if (code_phase) {
        // The code phase covers the lower region too: its CRC goes into the
        // check word at the end of the upper region, low byte first, and so
        // enters the upper region's CRC.
        uint16_t lower = modem_flash_crc(flash_, FLASH_LOWER_FIRST, FLASH_LOWER_LAST);
        p.lower_region_crc = lower;
        check_word_ok = flash_.program(FLASH_LOWER_CHECK_WORD, static_cast<uint8_t>(lower & 0xFF)) &&
                        flash_.program(FLASH_LOWER_CHECK_WORD + 1, static_cast<uint8_t>(lower >> 8));
    }
    uint16_t upper = modem_flash_crc(flash_, FLASH_UPPER_FIRST, FLASH_UPPER_LAST);
    p.check_value_computed = upper;
    if (!check_word_ok) {
        verdict = ST_WRITE_ERROR;
        p.outcome = "check word write error";
        log("the check word at " + hex5(FLASH_LOWER_CHECK_WORD) + " cannot be programmed: reporting 28");
    } else if (upper == check_value_) {
        verdict = ST_DOWNLOAD_OK;
        p.outcome = "ok";
        log("flash CRC " + hex4(upper) + " matches the check value: reporting 20");
    } else {
        p.outcome = "bad crc";
        log("flash CRC " + hex4(upper) + " differs from the check value " + hex4(check_value_) + ": reporting 25");
    }
    p.verdict = verdict;
    RunningProgram next = code_phase ? RunningProgram::Firmware : RunningProgram::Loader;
    emit(phase_kind_, ModemStep::Verdict, 0, verdict, current_rate_, 0, [this, verdict, next] {
        phase().verdict_at = now();
        if (verdict == ST_DOWNLOAD_OK) restart(next);
        else enter_idle("download failed");
        // The phase is over: its files are written once, now that the
        // verdict is out and the PC is not kept waiting for it.
        env_.state_changed();
    });
}

void EmulatedModem::restart(RunningProgram program) {
    ModemTime deaf = program == RunningProgram::Loader ? settings_.loader_restart : settings_.firmware_restart;
    log(std::string("restarting into the ") + (program == RunningProgram::Loader ? "loader" : "new firmware") +
        " (deaf for " + modem_format_duration(deaf) + ")");
    cancel_timers();
    set_mode(ModemMode::Restarting);
    transmitter_.clear();
    buffer_clear();
    running_ = program;
    env_.cancel(restart_timer_);
    restart_timer_ = env_.schedule(now() + deaf, [this, program] {
        restart_timer_ = 0;
        restart_done(program);
    });
}

void EmulatedModem::restart_done(RunningProgram program) {
    interpreter_.reset();
    current_rate_ = settings_.rate;
    config_mode_ = program == RunningProgram::Firmware;
    config_index_ = 0;
    std::string what = program == RunningProgram::Loader ? "loader running" : "new firmware running";
    if (mode_ != ModemMode::Restarting) {
        // The connection went away while the modem booted.
        log(what + " (no connection)");
        return;
    }
    enter_idle(what);
}

void EmulatedModem::arm_gap_timer() {
    // Called for every byte: it only moves the start of the silence, and
    // the one pending timer looks again when it fires.
    if (mode_ != ModemMode::Streaming) return;
    gap_from_ = now();
    if (gap_timer_) return;
    uint64_t epoch = epoch_;
    gap_timer_ = env_.schedule(gap_from_ + settings_.gap, [this, epoch] {
        gap_timer_ = 0;
        if (epoch == epoch_) on_gap_timer();
    });
}

void EmulatedModem::on_gap_timer() {
    if (now() < gap_from_ + settings_.gap) {
        // Bytes came since: wait for the silence measured from the last one.
        uint64_t epoch = epoch_;
        gap_timer_ = env_.schedule(gap_from_ + settings_.gap, [this, epoch] {
            gap_timer_ = 0;
            if (epoch == epoch_) on_gap_timer();
        });
        return;
    }
    // Silence is the sender's fault only while we are not holding it back
    // and have nothing left to program.
    if (xoff_sent_) return;  // XON arms the timer again
    if (!rx_buffer_.empty() || now() < busy_until_) {
        arm_gap_timer();
        return;
    }
    stream_fail(ST_INTER_GAP_TIMEOUT, "inter-gap timeout",
                "the line has been silent for " + modem_format_duration(settings_.gap) + " mid-image");
}

}  // namespace vantor::modem

#include "lines/modem_endpoint.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/output_file.h"
#include "common/printable_text.h"
#include "modem_files.h"

namespace vantor::pc {

using namespace vantor::modem;

ModemEndpoint::ModemEndpoint(const ModemSettings& settings) : settings_(settings) {
    if (settings_.log == "stderr") {
        log_ = stderr;
    } else if (!settings_.log.empty()) {
        std::string why;
        const int fd = vantor::common::open_output_stream(settings_.log, why);
        log_ = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
        log_owned_ = log_ != nullptr;
        if (!log_) {
            if (fd >= 0) {
                why = std::strerror(errno);
                ::close(fd);
            }
            std::fprintf(stderr, "modem: cannot open log file '%s': %s\n", settings_.log.c_str(), why.c_str());
        }
    }
    modem_ = std::make_unique<EmulatedModem>(settings_, *this);
}

ModemEndpoint::~ModemEndpoint() {
    clock_cancel(reconnect_event_);
    save_or_warn();
    // The modem cancels its own timers; it goes before the log it writes to.
    modem_.reset();
    if (log_owned_) std::fclose(log_);
}

void ModemEndpoint::line_byte_from_pc(uint8_t byte, uint32_t bit_rate) {
    if (unplugged_) {
        // Nobody on the cable; a quiet spell plugs it back in.
        arm_reconnect();
        return;
    }
    modem_->receive(byte, bit_rate);
}

bool ModemEndpoint::save(std::vector<std::string>& errors) { return modem_save_files(*modem_, errors); }

void ModemEndpoint::save_or_warn() {
    // The download's outcome is the program's to report; a file the modem
    // could not keep is a warning beside it, every one of them.
    std::vector<std::string> errors;
    if (save(errors)) return;
    for (const std::string& error : errors) std::fprintf(stderr, "vantor: warning: emulated modem: %s\n", error.c_str());
}

ModemTime ModemEndpoint::now() { return clock_now(); }

ModemTimerId ModemEndpoint::schedule(ModemTime at, std::function<void()> action) {
    return clock_schedule(at, std::move(action));
}

void ModemEndpoint::cancel(ModemTimerId id) { clock_cancel(id); }

void ModemEndpoint::transmit(uint8_t byte, uint32_t bit_rate) {
    if (!unplugged_) line_send_to_pc(byte, bit_rate);
}

uint8_t ModemEndpoint::hear(uint8_t byte, uint32_t sent_rate, uint32_t receiver_rate, bool* framing_error) {
    return line_garble(byte, sent_rate, receiver_rate, framing_error);
}

void ModemEndpoint::drop_connection() {
    // The modem hung up: the cable is dead until the line has been quiet
    // for the modem's watchdog time, then a new connection starts.
    unplugged_ = true;
    arm_reconnect();
}

void ModemEndpoint::arm_reconnect() {
    clock_cancel(reconnect_event_);
    reconnect_event_ = clock_schedule(clock_now() + settings_.watchdog, [this] {
        reconnect_event_ = NO_EVENT;
        unplugged_ = false;
        modem_->connect();
    });
}

void ModemEndpoint::log(std::string_view line) {
    if (!log_) return;
    // Lines carry the program's bytes (its command lines): shown escaped.
    const std::string shown = vantor::common::printable_text(line);
    std::fprintf(log_, "modem %s\n", shown.c_str());
    std::fflush(log_);
}

void ModemEndpoint::state_changed() { save_or_warn(); }

std::unique_ptr<ModemEndpoint> modem_endpoint_create(std::string_view options, std::string& error) {
    ModemSettings settings;
    if (!modem_parse_options(options, settings, error)) return nullptr;
    auto endpoint = std::make_unique<ModemEndpoint>(settings);
    if (!settings.flash_in.empty() && !endpoint->modem().flash().load(settings.flash_in, error)) return nullptr;
    return endpoint;
}

}  // namespace vantor::pc

#include "modem_program.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/exit_codes.h"
#include "common/output_file.h"
#include "common/printable_text.h"
#include "modem_files.h"
#include "modem_transmitter.h"
#include "modem_values.h"

namespace vantor::modem {

namespace {

// The self-pipe that turns a stopping signal into input for the loop.
int stop_pipe[2] = {-1, -1};

}  // namespace

void modem_program_request_stop() {
    if (stop_pipe[1] >= 0) {
        char c = 's';
        ssize_t ignored = ::write(stop_pipe[1], &c, 1);
        (void)ignored;
    }
}

ModemProgram::ModemProgram(const ModemProgramOptions& options) : options_(options) {
    if (stop_pipe[0] < 0 && ::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) stop_pipe[0] = stop_pipe[1] = -1;
}

ModemProgram::~ModemProgram() {
    modem_.reset();
    if (log_ && log_ != stderr) std::fclose(log_);
}

void ModemProgram::note(const std::string& text) { log(modem_format_seconds(now()) + "  " + text); }

int ModemProgram::run() {
    const ModemSettings& settings = options_.settings;
    if (settings.log == "stderr" || settings.log.empty()) {
        log_ = stderr;
    } else {
        std::string why;
        const int fd = vantor::common::open_output_stream(settings.log, why);
        log_ = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
        if (!log_) {
            if (fd >= 0) {
                why = std::strerror(errno);
                ::close(fd);
            }
            std::fprintf(stderr, "vantor-modem: cannot open log file '%s': %s\n", settings.log.c_str(),
                         why.c_str());
            return common::MODEM_FAILED_EXIT_CODE;
        }
    }
    modem_ = std::make_unique<EmulatedModem>(settings, *this);
    if (!settings.flash_in.empty()) {
        std::string error;
        if (!modem_->flash().load(settings.flash_in, error)) {
            std::fprintf(stderr, "vantor-modem: %s\n", error.c_str());
            return common::MODEM_FAILED_EXIT_CODE;
        }
        note("flash loaded from " + settings.flash_in);
    }
    if (!open_link()) return common::MODEM_FAILED_EXIT_CODE;

    auto watches = [this] {
        std::vector<RealtimeLoop::Watch> list;
        if (stop_pipe[0] >= 0)
            list.push_back({stop_pipe[0], POLLIN, [this](short) {
                                char buffer[16];
                                while (::read(stop_pipe[0], buffer, sizeof buffer) > 0) {
                                }
                                note("stopping on a signal");
                                stop_ = true;
                            }});
        link_->watches(list);
        return list;
    };
    while (!stop_) {
        loop_.run(watches, [this] {
            // A serial device follows the rate the modem listens at.
            if (link_) link_->set_listening_rate(modem_->listening_rate());
            return stop_;
        }, link_->longest_wait_ms());
        if (!loop_.error().empty()) {
            std::fprintf(stderr, "vantor-modem: %s\n", loop_.error().c_str());
            exit_code_ = common::MODEM_FAILED_EXIT_CODE;
            break;
        }
    }
    if (link_ && link_->connected() && modem_->mode() != ModemMode::Disconnected) {
        hand_over_the_rest();
        modem_->disconnect("vantor-modem stopped");
    }
    save_files();
    // A flash or summary lost at any point of the run fails the run.
    if (files_failed_) exit_code_ = common::MODEM_FAILED_EXIT_CODE;
    link_.reset();
    return exit_code_;
}

bool ModemProgram::open_link() {
    LinkEvents events;
    events.connected = [this](const std::string& peer) { on_connected(peer); };
    events.received = [this](const uint8_t* bytes, size_t count) { on_received(bytes, count); };
    events.disconnected = [this](const std::string& why) { on_disconnected(why); };
    events.room = [this] { return arrival_room(); };
    events.log = [this](const std::string& line) { note(line); };
    events.busy = [this] {
        const ModemMode mode = modem_->mode();
        return mode != ModemMode::Idle && mode != ModemMode::Disconnected;
    };
    std::string error;
    switch (options_.link) {
        case ModemProgramOptions::Link::Tcp: {
            uint16_t port = 0;
            link_ = modem_tcp_link(options_.address, options_.port, events, port, error,
                                   options_.idle_timeout);
            if (!link_) break;
            note("listening on " + options_.address + " port " + std::to_string(port));
            std::string why;
            if (!options_.port_file.empty() &&
                !vantor::common::write_output_file(options_.port_file, std::to_string(port) + "\n",
                                                   vantor::common::Durability::normal, why)) {
                error = "cannot write port file '" + options_.port_file + "': " + why;
                link_.reset();
            }
            break;
        }
        case ModemProgramOptions::Link::Pty: {
            std::string other_end;
            link_ = modem_pty_link(events, other_end, error);
            if (!link_) break;
            // The bytes carry no rate, but the pty's settings show the one
            // the program set.
            modem_->set_line_rate_source([this] { return link_ ? link_->line_rate() : 0u; });
            std::printf("%s\n", other_end.c_str());
            std::fflush(stdout);
            note("serving the pseudo-terminal " + other_end);
            break;
        }
        case ModemProgramOptions::Link::Tty:
            link_ = modem_tty_link(options_.tty_path, options_.settings.rate, events, error);
            if (!link_) break;
            note("serving " + options_.tty_path + " at " + std::to_string(options_.settings.rate) + " bit/s");
            on_connected(options_.tty_path);
            break;
    }
    if (!link_) {
        std::fprintf(stderr, "vantor-modem: %s\n", error.c_str());
        return false;
    }
    return true;
}

void ModemProgram::on_connected(const std::string& peer) {
    ++sessions_;
    note("session " + std::to_string(sessions_) + ": connected (" + peer + ")");
    wire_clear();
    unplugged_ = false;
    loop_.cancel(replug_timer_);
    replug_timer_ = 0;
    modem_->connect();
}

void ModemProgram::on_received(const uint8_t* bytes, size_t count) {
    if (unplugged_) {
        arm_replug();
        return;
    }
    // A byte reaches the modem when its stop bit would have ended on the
    // wire: those whose end is still to come wait for it, so the modem's
    // buffer fills at the line rate however the link bunched them up.
    const ModemTime frame = modem_frame_time(modem_->listening_rate());
    const std::vector<ModemTime> ends = wire_.date(count, loop_.input_since(), now(), frame);
    const ModemTime read_at = now();
    for (size_t i = 0; i < count; ++i) arriving_.push_back({bytes[i], ends[i], read_at});
    hand_over_arrived();
}

size_t ModemProgram::arrival_room() const {
    // What the line carries in ARRIVAL_QUEUE_TIME at the rate listened at,
    // and never less than ARRIVAL_QUEUE_LEAST: room for the bursts of an
    // emulated PC's serial port, yet a megabyte at most.
    const ModemTime frame = modem_frame_time(modem_->listening_rate());
    const size_t line_bytes = frame > 0 ? static_cast<size_t>(ARRIVAL_QUEUE_TIME / frame) : 0;
    const size_t most = std::max(line_bytes, ARRIVAL_QUEUE_LEAST);
    return arriving_.size() < most ? most - arriving_.size() : 0;
}

void ModemProgram::hand_over_until(ModemTime t) {
    while (!arriving_.empty() && arriving_.front().ends <= t && !unplugged_) {
        const Arriving a = arriving_.front();
        arriving_.pop_front();
        modem_->receive_at(a.byte, 0, a.ends, a.read_at);
    }
}

void ModemProgram::hand_over_arrived() {
    hand_over_until(now());
    if (arriving_.empty() || unplugged_ || arrival_timer_ != 0) return;
    arrival_timer_ = loop_.schedule(arriving_.front().ends, [this] {
        arrival_timer_ = 0;
        hand_over_arrived();
    });
}

void ModemProgram::hand_over_the_rest() {
    hand_over_until(std::numeric_limits<ModemTime>::max());
    wire_clear();
}

void ModemProgram::wire_clear() {
    wire_.clear();
    arriving_.clear();
    loop_.cancel(arrival_timer_);
    arrival_timer_ = 0;
}

void ModemProgram::on_disconnected(const std::string& why) {
    note("session " + std::to_string(sessions_) + ": " + why);
    hand_over_the_rest();
    unplugged_ = false;
    loop_.cancel(replug_timer_);
    replug_timer_ = 0;
    if (modem_->mode() != ModemMode::Disconnected) modem_->disconnect(why);
    session_over();
    if (link_->gone()) {
        std::fprintf(stderr, "vantor-modem: %s\n", why.c_str());
        exit_code_ = common::MODEM_FAILED_EXIT_CODE;
        stop_ = true;
    }
}

void ModemProgram::session_over() {
    // Not rewritten for a session that changed nothing they keep at once:
    // a client connecting again and again would have the whole summary and
    // flash written each time.  The end of the run writes them either way.
    if (modem_->session_changed_files()) save_files();
    if (options_.once) {
        note("one session served (--once): stopping");
        stop_ = true;
    }
}

ModemTimerId ModemProgram::schedule(ModemTime at, std::function<void()> action) {
    return loop_.schedule(at, std::move(action));
}

void ModemProgram::transmit(uint8_t byte, uint32_t bit_rate) {
    if (link_ && !unplugged_) link_->write_byte(byte, bit_rate);
}

uint8_t ModemProgram::hear(uint8_t byte, uint32_t, uint32_t, bool* framing_error) {
    // Bytes from these links carry no rate (they are given to the modem
    // with rate 0), so the modem never has to ask how a mismatch sounds.
    *framing_error = false;
    return byte;
}

void ModemProgram::drop_connection() {
    wire_clear();
    if (link_->hang_up()) {
        note("session " + std::to_string(sessions_) + ": connection closed by the modem");
        session_over();
        return;
    }
    // A pty or a serial line stays open: play dead until the line has been
    // quiet for the watchdog time, then start a new session on it.
    unplugged_ = true;
    arm_replug();
}

void ModemProgram::arm_replug() {
    loop_.cancel(replug_timer_);
    replug_timer_ = loop_.schedule(now() + options_.settings.watchdog, [this] {
        replug_timer_ = 0;
        unplugged_ = false;
        session_over();
        if (!stop_) on_connected(link_->describe());
    });
}

void ModemProgram::log(std::string_view line) {
    if (!log_) return;
    // Lines carry a peer's bytes (its command lines): shown escaped.
    const std::string shown = vantor::common::printable_text(line);
    std::fprintf(log_, "%s\n", shown.c_str());
    std::fflush(log_);
}

void ModemProgram::state_changed() { save_files(); }

bool ModemProgram::save_files() {
    std::vector<std::string> errors;
    if (modem_save_files(*modem_, errors)) return true;
    for (const std::string& error : errors) std::fprintf(stderr, "vantor-modem: %s\n", error.c_str());
    files_failed_ = true;
    return false;
}

}  // namespace vantor::modem

// The firmware's AT command set: the commands a configuration file sets a
// modem up with, answered the way Hayes-style modems answer them.
//
// A line is what followed "AT" up to the carriage return.  Commands follow
// each other without separators (spaces are ignored): a letter with an
// optional number, '&' and a letter with an optional number, Sn=v and Sn?
// for the S-registers, In for information.  Anything the modem does not
// know makes the whole line answer ERROR, as on a real modem.
#ifndef VANTOR_MODEM_COMMAND_INTERPRETER_H
#define VANTOR_MODEM_COMMAND_INTERPRETER_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantor::modem {

class CommandInterpreter {
public:
    // `information(n)` answers ATIn (empty: ERROR).
    CommandInterpreter(bool echo_at_power_up, std::function<std::string(unsigned)> information);

    // Back to the power-up configuration (ATZ, and a restart).
    void reset();

    // Executes one line and returns the full answer as the modem sends it,
    // result code included ("\r\nOK\r\n", or "0\r" with V0; nothing with Q1).
    std::string execute(std::string_view line);

    // The answer to a line the modem could not take (too long, garbled).
    std::string error_answer() const { return result_text(Result::Error); }

    bool echo() const { return echo_; }
    uint8_t s_register(unsigned n) const { return s_registers_[n]; }
    // The line end character (S3) and the backspace character (S5).
    uint8_t line_end() const { return s_registers_[3]; }
    uint8_t backspace() const { return s_registers_[5]; }

private:
    enum class Result { Ok, Error, NoCarrier, NoDialtone };
    std::string result_text(Result result) const;
    std::string wrap_information(const std::string& text) const;

    bool echo_at_power_up_;
    std::function<std::string(unsigned)> information_;
    bool echo_ = true;
    bool quiet_ = false;
    bool verbose_ = true;
    std::array<uint8_t, 256> s_registers_{};
};

}  // namespace vantor::modem

#endif

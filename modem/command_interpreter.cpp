#include "command_interpreter.h"

#include <cctype>
#include <cstdio>

namespace vantor::modem {

namespace {

// Basic commands that take a number within a range and only set the modem up.
struct SimpleCommand {
    char letter;
    unsigned max;
};
constexpr SimpleCommand BASIC[] = {
    {'B', 1}, {'H', 1}, {'L', 3}, {'M', 3}, {'X', 4}, {'P', 0}, {'T', 0}, {'Y', 0},
};
constexpr SimpleCommand AMPERSAND[] = {
    {'C', 1}, {'D', 3}, {'F', 0}, {'K', 6}, {'Q', 6}, {'S', 1}, {'W', 1}, {'Y', 1},
};

// Reads an optional decimal number at line[i]; false when there is none.
bool read_number(std::string_view line, size_t& i, unsigned& value) {
    if (i >= line.size() || !std::isdigit(static_cast<unsigned char>(line[i]))) return false;
    unsigned long number = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) {
        number = number * 10 + static_cast<unsigned>(line[i] - '0');
        if (number > 100000) number = 100000;  // clamp: it is out of range either way
        ++i;
    }
    value = static_cast<unsigned>(number);
    return true;
}

}  // namespace

CommandInterpreter::CommandInterpreter(bool echo_at_power_up,
                                       std::function<std::string(unsigned)> information)
    : echo_at_power_up_(echo_at_power_up), information_(std::move(information)) {
    reset();
}

void CommandInterpreter::reset() {
    echo_ = echo_at_power_up_;
    quiet_ = false;
    verbose_ = true;
    s_registers_.fill(0);
    s_registers_[2] = '+';   // escape character
    s_registers_[3] = '\r';  // line end
    s_registers_[4] = '\n';  // line feed
    s_registers_[5] = 8;     // backspace
    s_registers_[6] = 2;     // wait for dial tone, s
    s_registers_[7] = 50;    // wait for carrier, s
    s_registers_[12] = 50;   // escape guard time, 1/50 s
}

std::string CommandInterpreter::result_text(Result result) const {
    if (quiet_) return "";
    struct Text { const char* verbose; const char* numeric; };
    static constexpr Text TEXTS[] = {
        {"OK", "0"}, {"ERROR", "4"}, {"NO CARRIER", "3"}, {"NO DIALTONE", "6"}};
    const Text& text = TEXTS[static_cast<int>(result)];
    std::string cr(1, static_cast<char>(s_registers_[3]));
    std::string lf(1, static_cast<char>(s_registers_[4]));
    if (verbose_) return cr + lf + text.verbose + cr + lf;
    return std::string(text.numeric) + cr;
}

std::string CommandInterpreter::wrap_information(const std::string& text) const {
    std::string cr(1, static_cast<char>(s_registers_[3]));
    std::string lf(1, static_cast<char>(s_registers_[4]));
    return cr + lf + text + cr + lf;
}

std::string CommandInterpreter::execute(std::string_view line) {
    std::string information;  // information texts come before the result code
    bool reset_after = false;
    size_t i = 0;
    auto error = [&]() { return information + result_text(Result::Error); };

    while (i < line.size()) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
        if (c == ' ') {
            ++i;
            continue;
        }
        ++i;
        unsigned number = 0;
        bool has_number = false;
        switch (c) {
            case 'E':
                has_number = read_number(line, i, number);
                if (has_number && number > 1) return error();
                echo_ = has_number ? number == 1 : false;
                break;
            case 'Q':
                has_number = read_number(line, i, number);
                if (has_number && number > 1) return error();
                quiet_ = has_number && number == 1;
                break;
            case 'V':
                has_number = read_number(line, i, number);
                if (has_number && number > 1) return error();
                verbose_ = has_number && number == 1;
                break;
            case 'Z':
                has_number = read_number(line, i, number);
                if (has_number && number > 1) return error();
                reset_after = true;
                break;
            case 'I': {
                has_number = read_number(line, i, number);
                std::string text = information_ ? information_(has_number ? number : 0) : "";
                if (text.empty()) return error();
                information += wrap_information(text);
                break;
            }
            case 'S': {
                unsigned reg = 0;
                if (!read_number(line, i, reg) || reg > 255) return error();
                if (i < line.size() && line[i] == '?') {
                    ++i;
                    char value[8];
                    std::snprintf(value, sizeof value, "%03u", s_registers_[reg]);
                    information += wrap_information(value);
                } else if (i < line.size() && line[i] == '=') {
                    ++i;
                    unsigned value = 0;
                    if (!read_number(line, i, value)) value = 0;
                    if (value > 255) return error();
                    s_registers_[reg] = static_cast<uint8_t>(value);
                } else {
                    return error();
                }
                break;
            }
            case 'D':
                // Dialling needs a telephone line, which an emulated modem has not.
                return information + result_text(Result::NoDialtone);
            case 'A':
            case 'O':
                return information + result_text(Result::NoCarrier);
            case '&': {
                if (i >= line.size()) return error();
                char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i++])));
                const SimpleCommand* command = nullptr;
                for (const SimpleCommand& known : AMPERSAND)
                    if (known.letter == letter) command = &known;
                if (!command) return error();
                has_number = read_number(line, i, number);
                if (has_number && number > command->max) return error();
                if (letter == 'F') {
                    reset();
                }
                break;
            }
            default: {
                const SimpleCommand* command = nullptr;
                for (const SimpleCommand& known : BASIC)
                    if (known.letter == c) command = &known;
                if (!command) return error();
                has_number = read_number(line, i, number);
                if (has_number && number > command->max) return error();
                break;
            }
        }
    }
    std::string answer = information + result_text(Result::Ok);
    if (reset_after) reset();
    return answer;
}

}  // namespace vantor::modem

#include "modem_settings.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "modem_values.h"

namespace vantor::modem {

namespace {

using Setter = std::function<bool(ModemSettings&, std::string_view, std::string&)>;
using Shower = std::function<std::string(const ModemSettings&)>;

ModemOption rate_option(std::string_view name, uint32_t ModemSettings::*field, std::string_view help) {
    return {name, "RATE", help, false,
            [field](ModemSettings& s, std::string_view v, std::string& e) {
                uint64_t value = 0;
                if (!modem_parse_unsigned(v, 50, 4'000'000, value, e)) return false;
                s.*field = static_cast<uint32_t>(value);
                return true;
            },
            [field](const ModemSettings& s) { return std::to_string(s.*field); }};
}

ModemOption count_option(std::string_view name, uint32_t ModemSettings::*field, uint64_t min,
                         uint64_t max, std::string_view kind, std::string_view help) {
    return {name, kind, help, false,
            [field, min, max](ModemSettings& s, std::string_view v, std::string& e) {
                uint64_t value = 0;
                if (!modem_parse_unsigned(v, min, max, value, e)) return false;
                s.*field = static_cast<uint32_t>(value);
                return true;
            },
            [field](const ModemSettings& s) { return std::to_string(s.*field); }};
}

ModemOption byte_option(std::string_view name, uint8_t ModemSettings::*field, std::string_view help) {
    return {name, "BYTE", help, false,
            [field](ModemSettings& s, std::string_view v, std::string& e) {
                return modem_parse_byte(v, s.*field, e);
            },
            [field](const ModemSettings& s) { return modem_format_byte(s.*field); }};
}

ModemOption duration_option(std::string_view name, ModemTime ModemSettings::*field,
                            std::string_view help) {
    return {name, "DURATION", help, false,
            [field](ModemSettings& s, std::string_view v, std::string& e) {
                return modem_parse_duration(v, s.*field, e);
            },
            [field](const ModemSettings& s) { return modem_format_duration(s.*field); }};
}

ModemOption path_option(std::string_view name, std::string ModemSettings::*field, std::string_view help) {
    return {name, "FILE", help, false,
            [field](ModemSettings& s, std::string_view v, std::string& e) {
                if (v.empty()) {
                    e = "needs a file name";
                    return false;
                }
                s.*field = std::string(v);
                return true;
            },
            [field](const ModemSettings& s) { return s.*field; }};
}

bool apply_preset(ModemSettings& s, std::string_view name, std::string& e) {
    if (name == "strict") {
        s.buffer = MODEM_STRICT_BUFFER;
        s.xoff_at = MODEM_STRICT_XOFF_AT;
        s.xon_at = MODEM_STRICT_XON_AT;
        s.sector = MODEM_STRICT_SECTOR;
        s.sector_stall = MODEM_STRICT_SECTOR_STALL_MS * MODEM_NS_PER_MS;
    } else if (name != "default") {
        std::string why(name);
        why.insert(why.begin(), '\'');
        why += "' is not a preset (default or strict)";
        e.swap(why);
        return false;
    }
    s.preset = name == "default" ? std::string() : std::string(name);
    return true;
}

std::vector<ModemOption> build_options() {
    std::vector<ModemOption> options;
    // First, so that vantor-modem's options, applied in this order, set
    // their keys over the preset's.
    options.push_back({"preset", "NAME",
        "start from a named modem: strict (32 bytes of room above the XOFF mark, a 60 ms\n"
        "programming stall every 16 KiB: only a sender that obeys XOFF gets through) or default",
        false, apply_preset,
        [](const ModemSettings& s) { return s.preset.empty() ? std::string("default") : s.preset; }});
    options.push_back(rate_option("rate", &ModemSettings::rate,
        "bit rate of bytes that carry none (TCP, tty, a pty whose client set no rate) and before the first AT"));
    options.push_back(rate_option("probe-rate", &ModemSettings::probe_rate,
        "bit rate at which the speed probe is listened for"));
    options.push_back(rate_option("echo-rate", &ModemSettings::echo_rate,
        "bit rate at which the speed probe is echoed"));
    options.push_back({"reply", "BYTE", "answer to the wake-up sequence: 0x3F, 0xE3, 0xE4 or 0xE5", false,
        [](ModemSettings& s, std::string_view v, std::string& e) {
            uint8_t value = 0;
            if (!modem_parse_byte(v, value, e)) return false;
            if (std::find(MODEM_WAKE_UP_REPLIES.begin(), MODEM_WAKE_UP_REPLIES.end(), value) ==
                MODEM_WAKE_UP_REPLIES.end()) {
                e = modem_format_byte(value) + " is not a wake-up reply (0x3F, 0xE3, 0xE4 or 0xE5; "
                    "use fault=replace:BYTE@loader.wakeup for a wrong one)";
                return false;
            }
            s.reply = value;
            return true;
        },
        [](const ModemSettings& s) { return modem_format_byte(s.reply); }});
    options.push_back({"access-code", "HEX8", "the eight bytes after AT that open download mode", false,
        [](ModemSettings& s, std::string_view v, std::string& e) {
            return modem_parse_access_code(v, s.access_code, e);
        },
        [](const ModemSettings& s) { return modem_format_access_code(s.access_code); }});
    options.push_back(byte_option("country", &ModemSettings::country, "identity byte 0: target country code"));
    options.push_back(byte_option("platform", &ModemSettings::platform, "identity byte 1: hardware platform code"));
    options.push_back(byte_option("reserved", &ModemSettings::reserved, "identity byte 2 (0 on every modem the program accepts)"));
    options.push_back(byte_option("spare", &ModemSettings::spare, "identity byte 3: spare"));
    options.push_back({"ident", "TEXT", "text answered to ATI0", false,
        [](ModemSettings& s, std::string_view v, std::string& e) {
            for (char c : v) {
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
                    e = "the identification text must be printable ASCII";
                    return false;
                }
            }
            s.ident = std::string(v);
            return true;
        },
        [](const ModemSettings& s) { return s.ident; }});
    options.push_back({"echo", "SWITCH", "command echo at power-up (on or off)", false,
        [](ModemSettings& s, std::string_view v, std::string& e) { return modem_parse_switch(v, s.echo, e); },
        [](const ModemSettings& s) { return std::string(s.echo ? "on" : "off"); }});
    options.push_back(duration_option("wakeup-delay", &ModemSettings::wakeup_delay,
        "from the wake-up sequence to the reply"));
    options.push_back(duration_option("echo-delay", &ModemSettings::echo_delay,
        "from the speed probe to its echo (longer than the PC's 2-tick drain)"));
    options.push_back(duration_option("identity-delay", &ModemSettings::identity_delay,
        "from the echo to the identity bytes"));
    options.push_back(duration_option("handshake-timeout", &ModemSettings::handshake_timeout,
        "longest wait for the probe and for the phase byte"));
    options.push_back(duration_option("erase-time", &ModemSettings::erase_time,
        "flash erase, between the status bytes 21 and 22"));
    options.push_back(count_option("buffer", &ModemSettings::buffer, 2, 1 << 20, "BYTES",
        "receive buffer size"));
    options.push_back(count_option("xoff-at", &ModemSettings::xoff_at, 1, 1 << 20, "BYTES",
        "XOFF when this many bytes wait in the receive buffer"));
    options.push_back(count_option("xon-at", &ModemSettings::xon_at, 0, 1 << 20, "BYTES",
        "XON when no more than this many bytes wait"));
    options.push_back(count_option("write-rate", &ModemSettings::write_rate, 1, 100'000'000, "BYTES/S",
        "flash programming speed in data bytes per second"));
    options.push_back(count_option("sector", &ModemSettings::sector, 1, 1 << 20, "BYTES",
        "data bytes between two programming stalls"));
    options.push_back(duration_option("sector-stall", &ModemSettings::sector_stall,
        "programming stall after every sector"));
    options.push_back(duration_option("gap", &ModemSettings::gap,
        "silence mid-image after which the modem reports an inter-gap timeout (26)"));
    options.push_back(duration_option("crc-time", &ModemSettings::crc_time,
        "from the end record to the verdict"));
    options.push_back(duration_option("command-time", &ModemSettings::command_time,
        "execution of one command line"));
    options.push_back(duration_option("loader-restart", &ModemSettings::loader_restart,
        "deaf while restarting into the loader after a good loader phase"));
    options.push_back(duration_option("firmware-restart", &ModemSettings::firmware_restart,
        "deaf while restarting into the new firmware after a good code phase"));
    options.push_back(duration_option("watchdog", &ModemSettings::watchdog,
        "quiet line after which a hung modem starts waiting for a wake-up again"));
    options.push_back({"noise", "PROBABILITY", "chance of each byte on the line being lost or flipped", false,
        [](ModemSettings& s, std::string_view v, std::string& e) { return modem_parse_probability(v, s.noise, e); },
        [](const ModemSettings& s) {
            char text[32];
            std::snprintf(text, sizeof text, "%g", s.noise);
            return std::string(text);
        }});
    options.push_back({"noise-key", "NUMBER", "start value of the line noise generator", false,
        [](ModemSettings& s, std::string_view v, std::string& e) {
            return modem_parse_unsigned(v, 0, UINT64_MAX, s.noise_key, e);
        },
        [](const ModemSettings& s) { return std::to_string(s.noise_key); }});
    options.push_back({"fault", "FAULT", "a fault, KIND[:ARG]@WHERE (repeatable), e.g. report:28@code:150000", true,
        [](ModemSettings& s, std::string_view v, std::string& e) {
            Fault fault;
            if (!modem_parse_fault(v, fault, e)) return false;
            s.faults.push_back(fault);
            return true;
        },
        [](const ModemSettings& s) {
            std::string text;
            for (const Fault& fault : s.faults) {
                if (!text.empty()) text += ' ';
                text += fault.text;
            }
            return text;
        }});
    options.push_back(path_option("flash-in", &ModemSettings::flash_in,
        "raw 512 KiB image of 0x80000-0xFFFFF to start the flash from"));
    options.push_back(path_option("flash-out", &ModemSettings::flash_out,
        "where to save the flash (raw 512 KiB image)"));
    options.push_back(path_option("summary", &ModemSettings::summary, "where to write the session summary (JSON)"));
    options.push_back(path_option("log", &ModemSettings::log, "where to log the session: a file or stderr"));
    return options;
}

// Splits "a=1,b='x,y'" into items, honouring quotes.
bool split_items(std::string_view options, std::vector<std::pair<std::string, std::string>>& items,
                 std::string& error) {
    size_t i = 0;
    while (i < options.size()) {
        size_t start = i;
        std::string key, value;
        bool have_equals = false;
        char quote = 0;
        bool quoted = false;
        for (; i < options.size(); ++i) {
            char c = options[i];
            if (quote) {
                if (c == quote) quote = 0;
                else value += c;
                continue;
            }
            if (c == ',') break;
            if (!have_equals) {
                if (c == '=') have_equals = true;
                else key += c;
            } else if ((c == '\'' || c == '"') && !quoted) {
                quote = c;
                quoted = true;
            } else {
                value += c;
            }
        }
        std::string_view item = options.substr(start, i - start);
        if (quote) {
            error = "unterminated quote in '" + std::string(item) + "'";
            return false;
        }
        if (i < options.size()) ++i;  // the comma
        if (item.empty()) {
            error = "empty item in the options (two commas in a row?)";
            return false;
        }
        if (!have_equals || key.empty()) {
            error = modem_quoted(item) + " is not key=value";
            return false;
        }
        items.emplace_back(key, value);
    }
    if (!options.empty() && options.back() == ',') {
        error = "the options end with a comma";
        return false;
    }
    return true;
}

}  // namespace

const std::vector<ModemOption>& modem_options() {
    static const std::vector<ModemOption> options = build_options();
    return options;
}

bool modem_apply_option(ModemSettings& settings, std::string_view key, std::string_view value,
                        std::string& error) {
    for (const ModemOption& option : modem_options()) {
        if (option.name != key) continue;
        std::string why;
        if (!option.set(settings, value, why)) {
            error = std::string(key) + ": " + why;
            return false;
        }
        return true;
    }
    error = "unknown setting '" + std::string(key) + "'";
    return false;
}

bool modem_parse_options(std::string_view options, ModemSettings& settings, std::string& error) {
    std::vector<std::pair<std::string, std::string>> items;
    if (!split_items(options, items, error)) return false;
    ModemSettings result = settings;
    std::set<std::string> seen;
    // A preset first: the keys given with it are set over it.
    std::stable_partition(items.begin(), items.end(), [](const auto& item) { return item.first == "preset"; });
    for (const auto& [key, value] : items) {
        if (key != "fault" && !seen.insert(key).second) {
            error = "setting '" + key + "' given twice";
            return false;
        }
        if (!modem_apply_option(result, key, value, error)) return false;
    }
    if (!modem_check_settings(result, error)) return false;
    settings = result;
    return true;
}

bool modem_check_settings(const ModemSettings& s, std::string& error) {
    if (s.xoff_at > s.buffer) {
        error = "xoff-at (" + std::to_string(s.xoff_at) + ") must not exceed buffer (" +
                std::to_string(s.buffer) + ")";
        return false;
    }
    if (s.xon_at >= s.xoff_at) {
        error = "xon-at (" + std::to_string(s.xon_at) + ") must be below xoff-at (" +
                std::to_string(s.xoff_at) + ")";
        return false;
    }
    if (s.echo_rate == 0 || s.probe_rate == 0 || s.rate == 0) {
        error = "bit rates must not be 0";
        return false;
    }
    return true;
}

std::vector<std::string> modem_settings_warnings(const ModemSettings& s) {
    std::vector<std::string> warnings;
    // The strict modem's small room is its point.
    if (s.preset != "strict" && s.buffer - s.xoff_at < MODEM_XOFF_HEADROOM)
        warnings.push_back("buffer leaves only " + std::to_string(s.buffer - s.xoff_at) +
                           " bytes above xoff-at; a sender that batches 256 bytes can overrun it");
    if (s.echo_delay <= 110 * MODEM_NS_PER_MS)
        warnings.push_back("echo-delay " + modem_format_duration(s.echo_delay) +
                           " is within the PC's 2-tick drain: the echo may be discarded");
    return warnings;
}

}  // namespace vantor::modem

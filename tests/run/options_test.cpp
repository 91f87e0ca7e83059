// The command-line options, one table of arguments and what they leave in
// the link settings and the run's switches.
#include <string>
#include <vector>

#include "expected_texts.h"
#include "base/link_settings.h"
#include "run/options.h"
#include "base/run_state.h"
#include "run_harness.h"

namespace {

struct Expected {
    uint8_t com_port;
    uint8_t irq;
    uint16_t base_address;
    uint16_t rate_hundreds;
    uint8_t divisor;
    uint8_t multiplier;
};

constexpr Expected START = {2, 3, 0x2F8, 576, 2, 1};

constexpr Expected with_port(uint8_t com, uint8_t irq, uint16_t base) {
    return {com, irq, base, START.rate_hundreds, START.divisor, START.multiplier};
}
constexpr Expected with_rate(uint16_t hundreds, uint8_t divisor) {
    return {START.com_port, START.irq, START.base_address, hundreds, divisor, START.multiplier};
}
constexpr Expected with_multiplier(uint8_t multiplier) {
    return {START.com_port, START.irq, START.base_address, START.rate_hundreds, START.divisor,
            multiplier};
}

struct OptionCase {
    std::vector<std::string> arguments;  // taken as the option pass does
    ModemStatus status;
    Expected settings;
    uint16_t verbose = 1;
    uint16_t skip_prompt = 0;
};

const std::vector<OptionCase> OPTION_CASES = {
    // Switches, in either case, with anything after the letter ignored.
    {{"/Q"}, ST_CONTINUE, START, 0, 0},
    {{"/q"}, ST_CONTINUE, START, 0, 0},
    {{"/Quiet"}, ST_CONTINUE, START, 0, 0},
    {{"/P"}, ST_CONTINUE, START, 1, 1},
    {{"/P1"}, ST_CONTINUE, START, 1, 1},
    {{"/p", "/q"}, ST_CONTINUE, START, 0, 1},

    // Not options at all.
    {{"-Q"}, ST_UNKNOWN_OPTION, START},
    {{"Q"}, ST_UNKNOWN_OPTION, START},
    {{"/"}, ST_UNKNOWN_OPTION, START},
    {{""}, ST_UNKNOWN_OPTION, START},
    {{"/X"}, ST_UNKNOWN_OPTION, START},
    {{"/X", "/Q"}, ST_UNKNOWN_OPTION, START},  // the pass stops at /X

    // /A=hex: a custom port at that address, IRQ unchanged.
    {{"/A=2f8"}, ST_CONTINUE, with_port(COM_CUSTOM, 3, 0x2F8)},
    {{"/a=3E8"}, ST_CONTINUE, with_port(COM_CUSTOM, 3, 0x3E8)},
    {{"/A=F8"}, ST_CONTINUE, with_port(COM_CUSTOM, 3, 0x0F8)},
    {{"/A="}, ST_CONTINUE, with_port(COM_CUSTOM, 3, 0x2F8)},
    {{"/A=12345"}, ST_CONTINUE, with_port(COM_CUSTOM, 3, 0x2345)},
    {{"/A=ABCDEF12"}, ST_CONTINUE, with_port(COM_CUSTOM, 3, 0xEF12)},
    {{"/A=123456789ABC"}, ST_CONTINUE, with_port(COM_CUSTOM, 3, 0x9ABC)},
    {{"/A=FFFFFFFFF02E8"}, ST_CONTINUE, with_port(COM_CUSTOM, 3, 0x02E8)},
    {{"/A=0x2F8"}, ST_NOT_HEX, START},
    {{"/A=2F8h"}, ST_NOT_HEX, START},
    {{"/A2F8"}, ST_SYNTAX_A, START},
    {{"/A"}, ST_SYNTAX_A, START},

    // /B=rate: the first two characters after "=" are the key.
    {{"/B=9600"}, ST_CONTINUE, with_rate(96, 12)},
    {{"/B=19200"}, ST_CONTINUE, with_rate(192, 6)},
    {{"/B=19"}, ST_CONTINUE, with_rate(192, 6)},
    {{"/b=19k"}, ST_CONTINUE, with_rate(192, 6)},
    {{"/B=38400"}, ST_CONTINUE, with_rate(384, 3)},
    {{"/B=9600", "/B=57600"}, ST_CONTINUE, with_rate(576, 2)},
    {{"/B=115200"}, ST_CONTINUE, with_rate(1152, 1)},
    {{"/B=14400"}, ST_BAD_BIT_RATE, START},
    {{"/B=1"}, ST_BAD_BIT_RATE, START},
    {{"/B="}, ST_BAD_BIT_RATE, START},
    {{"/B:9600"}, ST_SYNTAX_B, START},
    {{"/B"}, ST_SYNTAX_B, START},

    // /C=n: number, IRQ and address together.
    {{"/C=1"}, ST_CONTINUE, with_port(1, 4, 0x3F8)},
    {{"/A=100", "/C=2"}, ST_CONTINUE, with_port(2, 3, 0x2F8)},
    {{"/c=3"}, ST_CONTINUE, with_port(3, 4, 0x3E8)},
    {{"/C=4th"}, ST_CONTINUE, with_port(4, 3, 0x2E8)},
    {{"/C=5"}, ST_BAD_COM_PORT, START},
    {{"/C=0"}, ST_BAD_COM_PORT, START},
    {{"/C="}, ST_BAD_COM_PORT, START},
    {{"/C:1"}, ST_SYNTAX_C, START},
    {{"/C"}, ST_SYNTAX_C, START},

    // /I=n: a custom port on that IRQ; custom even when the option fails.
    {{"/I=7"}, ST_CONTINUE, with_port(COM_CUSTOM, 7, 0x2F8)},
    {{"/i=2"}, ST_CONTINUE, with_port(COM_CUSTOM, 2, 0x2F8)},
    {{"/I=4"}, ST_CONTINUE, with_port(COM_CUSTOM, 4, 0x2F8)},
    {{"/I=5"}, ST_CONTINUE, with_port(COM_CUSTOM, 5, 0x2F8)},
    {{"/I=6"}, ST_BAD_IRQ, with_port(COM_CUSTOM, 3, 0x2F8)},
    {{"/I=1"}, ST_BAD_IRQ, with_port(COM_CUSTOM, 3, 0x2F8)},
    {{"/I="}, ST_BAD_IRQ, with_port(COM_CUSTOM, 3, 0x2F8)},
    {{"/I:3"}, ST_SYNTAX_I, with_port(COM_CUSTOM, 3, 0x2F8)},
    {{"/I"}, ST_SYNTAX_I, with_port(COM_CUSTOM, 3, 0x2F8)},

    // A later option overwrites what an earlier one set.
    {{"/A=3E8", "/C=2"}, ST_CONTINUE, with_port(2, 3, 0x2F8)},
    {{"/C=3", "/I=2"}, ST_CONTINUE, with_port(COM_CUSTOM, 2, 0x3E8)},
    {{"/C=1", "/A=2E8"}, ST_CONTINUE, with_port(COM_CUSTOM, 4, 0x2E8)},

    // /M=n or /Mn never fails; anything but 1 to 8 is 1.
    {{"/M=4"}, ST_CONTINUE, with_multiplier(4)},
    {{"/M4"}, ST_CONTINUE, with_multiplier(4)},
    {{"/m=3"}, ST_CONTINUE, with_multiplier(3)},
    {{"/M=6"}, ST_CONTINUE, with_multiplier(6)},
    {{"/M=8"}, ST_CONTINUE, with_multiplier(8)},
    {{"/M=4", "/M=9"}, ST_CONTINUE, with_multiplier(1)},
    {{"/M=4", "/M=0"}, ST_CONTINUE, with_multiplier(1)},
    {{"/M=4", "/M=x"}, ST_CONTINUE, with_multiplier(1)},
    {{"/M=4", "/M"}, ST_CONTINUE, with_multiplier(1)},
    {{"/M=4", "/M="}, ST_CONTINUE, with_multiplier(1)},

    // /J stops the run quietly; only /JOX shows the credits screen
    // (checked with the screen elsewhere).
    {{"/JOKE"}, ST_STOP_OK, START},
    {{"/J"}, ST_STOP_OK, START},
    {{"/JO"}, ST_STOP_OK, START},
    {{"/j", "/Q"}, ST_STOP_OK, START},
};

std::string describe(const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& argument : arguments) text += "\"" + argument + "\" ";
    return text;
}

class OptionsTest : public RunTest {};

TEST_F(OptionsTest, EachArgumentLeavesItsSettingsAndStatus) {
    for (const OptionCase& row : OPTION_CASES) {
        SCOPED_TRACE(describe(row.arguments));
        fresh_machine();
        ModemStatus status = ST_CONTINUE;
        for (const auto& argument : row.arguments) {
            status = parse_option(argument.c_str());
            if (status != ST_CONTINUE) break;
        }
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(link_settings.com_port, row.settings.com_port);
        EXPECT_EQ(link_settings.irq, row.settings.irq);
        EXPECT_EQ(link_settings.base_address, row.settings.base_address);
        EXPECT_EQ(link_settings.rate_hundreds, row.settings.rate_hundreds);
        EXPECT_EQ(link_settings.divisor, row.settings.divisor);
        EXPECT_EQ(link_settings.multiplier, row.settings.multiplier);
        EXPECT_EQ(run_state.verbose, row.verbose);
        EXPECT_EQ(run_state.skip_prompt, row.skip_prompt);
        // Failures are reported once at the end of the run, never here.
        EXPECT_EQ(output(), "");
        EXPECT_EQ(screen_line(1), "");
    }
}

TEST_F(OptionsTest, QuestionMarkPrintsTheUsageTextAndStops) {
    for (const char* argument : {"/?", "/?x"}) {
        SCOPED_TRACE(argument);
        fresh_machine();
        EXPECT_EQ(parse_option(argument), ST_STOP_OK);
        EXPECT_EQ(output(), EXPECTED_USAGE);
    }
}

}  // namespace

// The modem's options syntax and its faults: what is accepted, what each
// key sets, and the message for what is not accepted.
#include <gtest/gtest.h>

#include "modem_settings.h"
#include "modem_values.h"

using namespace vantor::modem;

namespace {

TEST(ModemOptions, KeysSetTheirSettings) {
    ModemSettings s;
    std::string error;
    ASSERT_TRUE(modem_parse_options(
        "rate=115200,reply=0x3F,access-code=01-02-03-04-05-06-07-08,country=44,platform=0x0C,"
        "reserved=0,spare=255,ident='Modem, model 2',echo=off,erase-time=1.5s,echo-delay=200ms,"
        "buffer=4K,xoff-at=1024,xon-at=256,write-rate=30000,sector-stall=500us,noise=1e-4,noise-key=42,"
        "fault=report:28@code:150000,fault=drop@loader.verdict,flash-out=/tmp/f.bin,log=stderr",
        s, error)) << error;
    EXPECT_EQ(s.rate, 115200u);
    EXPECT_EQ(s.reply, 0x3F);
    EXPECT_EQ(s.access_code, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(s.country, 44);
    EXPECT_EQ(s.platform, 12);
    EXPECT_EQ(s.spare, 255);
    EXPECT_EQ(s.ident, "Modem, model 2");
    EXPECT_FALSE(s.echo);
    EXPECT_EQ(s.erase_time, 1'500'000'000u);
    EXPECT_EQ(s.echo_delay, 200'000'000u);
    EXPECT_EQ(s.buffer, 4096u);
    EXPECT_EQ(s.sector_stall, 500'000u);
    EXPECT_DOUBLE_EQ(s.noise, 1e-4);
    EXPECT_EQ(s.noise_key, 42u);
    ASSERT_EQ(s.faults.size(), 2u);
    EXPECT_EQ(s.faults[0].kind, FaultKind::Report);
    EXPECT_EQ(s.faults[0].byte, 28);
    EXPECT_EQ(s.faults[0].phase, FaultPhase::Code);
    EXPECT_EQ(s.faults[0].step, ModemStep::Stream);
    EXPECT_EQ(s.faults[0].index, 150000u);
    EXPECT_EQ(s.faults[1].kind, FaultKind::Drop);
    EXPECT_EQ(s.faults[1].step, ModemStep::Verdict);
    EXPECT_FALSE(s.faults[1].index);
    EXPECT_EQ(s.flash_out, "/tmp/f.bin");
}

TEST(ModemOptions, EmptyStringChangesNothingAndDefaultsShowAsTheyParse) {
    ModemSettings s;
    std::string error;
    ASSERT_TRUE(modem_parse_options("", s, error));
    // Every default, shown and parsed back, gives itself.
    for (const ModemOption& option : modem_options()) {
        std::string shown = option.show(s);
        if (shown.empty()) continue;
        ModemSettings again;
        ASSERT_TRUE(option.set(again, shown, error)) << option.name << ": " << error;
        EXPECT_EQ(option.show(again), shown) << option.name;
    }
}

// The strict modem: 32 bytes of room above its XOFF mark and a 60 ms stall
// every 16 KiB; keys given with the preset are set over it wherever they
// stand, and its small room is not warned about, as the same room set by
// hand is.
TEST(ModemOptions, TheStrictPresetSetsItsGroupAndKeysGivenWithItWin) {
    ModemSettings s;
    std::string error;
    ASSERT_TRUE(modem_parse_options("xon-at=4,preset=strict", s, error)) << error;
    EXPECT_EQ(s.buffer, 64u);
    EXPECT_EQ(s.xoff_at, 32u);
    EXPECT_EQ(s.xon_at, 4u);
    EXPECT_EQ(s.sector, 16384u);
    EXPECT_EQ(s.sector_stall, 60'000'000u);
    EXPECT_TRUE(modem_settings_warnings(s).empty());

    ModemSettings by_hand;
    ASSERT_TRUE(modem_parse_options("buffer=64,xoff-at=32,xon-at=8", by_hand, error)) << error;
    EXPECT_EQ(modem_settings_warnings(by_hand).size(), 1u);

    EXPECT_FALSE(modem_parse_options("preset=lenient", s, error));
    EXPECT_EQ(error, "preset: 'lenient' is not a preset (default or strict)");
}

TEST(ModemOptions, BadOptionsSayWhatIsWrong) {
    struct Case { const char* options; const char* error; };
    const Case cases[] = {
        {"speed=9600", "unknown setting 'speed'"},
        {"rate", "'rate' is not key=value"},
        {"rate=9600,,echo=on", "empty item in the options (two commas in a row?)"},
        {"rate=9600,", "the options end with a comma"},
        {"ident='open", "unterminated quote in 'ident='open'"},
        {"rate=9600,rate=4800", "setting 'rate' given twice"},
        {"rate=0", "rate: 0 is out of range (50 to 4000000)"},
        {"rate=-5", "rate: '-5' is not a number"},
        {"reply=0x40", "reply: 0x40 is not a wake-up reply (0x3F, 0xE3, 0xE4 or 0xE5; use fault=replace:BYTE@loader.wakeup for a wrong one)"},
        {"country=256", "country: '256' is not a byte (0 to 255, or 0x00 to 0xFF)"},
        {"erase-time=2", "erase-time: '2' is not a duration (a number with a unit: ns, us, ms or s, e.g. 150ms)"},
        {"erase-time=2h", "erase-time: '2h' is not a duration (a number with a unit: ns, us, ms or s, e.g. 150ms)"},
        {"access-code=0102", "access-code: '0102' is not an access code (eight bytes in hexadecimal, e.g. 05:4B:03:52:71:44:0B:0E)"},
        {"echo=maybe", "echo: 'maybe' is not on or off"},
        {"noise=1.5", "noise: '1.5' is not a probability from 0 to 1"},
        {"xoff-at=600", "xoff-at (600) must not exceed buffer (512)"},
        {"xon-at=24", "xon-at (24) must be below xoff-at (24)"},
        {"ident=caf\xc3\xa9", "ident: the identification text must be printable ASCII"},
        {"flash-in=", "flash-in: needs a file name"},
    };
    for (const Case& c : cases) {
        ModemSettings s;
        std::string error;
        EXPECT_FALSE(modem_parse_options(c.options, s, error)) << c.options;
        EXPECT_EQ(error, c.error) << c.options;
    }
}

TEST(ModemFaults, EveryKindAndPlaceParses) {
    struct Case { const char* text; FaultKind kind; FaultPhase phase; ModemStep step; };
    const Case cases[] = {
        {"silence@loader.wakeup", FaultKind::Silence, FaultPhase::Loader, ModemStep::Wakeup},
        {"omit@code.identity:3", FaultKind::Omit, FaultPhase::Code, ModemStep::Identity},
        {"replace:27@loader.erase:1", FaultKind::Replace, FaultPhase::Loader, ModemStep::Erase},
        {"delay:10s@code.verdict", FaultKind::Delay, FaultPhase::Code, ModemStep::Verdict},
        {"rate:19200@loader.echo", FaultKind::Rate, FaultPhase::Loader, ModemStep::Echo},
        {"lose@code:5000", FaultKind::Lose, FaultPhase::Code, ModemStep::Stream},
        {"flip:0x80@loader.phase:2", FaultKind::Flip, FaultPhase::Loader, ModemStep::Phase},
        {"report:0x41@code.stream:10", FaultKind::Report, FaultPhase::Code, ModemStep::Stream},
        {"send:20@loader:1", FaultKind::Send, FaultPhase::Loader, ModemStep::Stream},
        {"xoff@config:3", FaultKind::Xoff, FaultPhase::Config, ModemStep::Config},
        {"xoff:2s@code:100", FaultKind::Xoff, FaultPhase::Code, ModemStep::Stream},
        {"drop@config", FaultKind::Drop, FaultPhase::Config, ModemStep::Config},
    };
    for (const Case& c : cases) {
        Fault f;
        std::string error;
        ASSERT_TRUE(modem_parse_fault(c.text, f, error)) << c.text << ": " << error;
        EXPECT_EQ(f.kind, c.kind) << c.text;
        EXPECT_EQ(f.phase, c.phase) << c.text;
        EXPECT_EQ(f.step, c.step) << c.text;
        EXPECT_EQ(f.text, c.text);
    }
}

TEST(ModemFaults, NonsenseIsRefused) {
    struct Case { const char* text; const char* error; };
    const Case cases[] = {
        {"report:28", "needs a place: KIND[:ARG]@WHERE, e.g. report:28@code:150000"},
        {"boom@code:1", "unknown kind 'boom'"},
        {"report@code:1", "report needs a byte, e.g. report:28"},
        {"lose:3@code:1", "lose takes no argument"},
        {"delay@code.verdict", "delay needs a duration, e.g. delay:10s"},
        {"flip:0@code:1", "a flip mask of 0 changes nothing"},
        {"lose@firmware:1", "unknown place 'firmware' (loader, code or config)"},
        {"lose@code.image:1", "unknown step 'image'"},
        {"lose@config.stream:1", "config has no steps: config[:N]"},
        {"omit@code:5", "omit acts on bytes the modem sends, and it sends none at stream"},
        {"lose@code.verdict", "lose acts on bytes the modem receives, and it receives none at verdict"},
        {"report:24@code.phase", "report works only in an image stream or in command mode"},
        {"omit@code.identity:4", "byte 4 is past the 4 byte(s) that identity sends"},
        {"lose@loader.phase:3", "byte 3 is past the 3 byte(s) that phase receives"},
        {"lose@code:x", "byte number: 'x' is not a number"},
    };
    for (const Case& c : cases) {
        Fault f;
        std::string error;
        EXPECT_FALSE(modem_parse_fault(c.text, f, error)) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
        EXPECT_EQ(error.rfind(std::string("fault '") + c.text + "': ", 0), 0u) << error;
    }
}

TEST(ModemValues, DurationsAndNumbers) {
    ModemTime t = 0;
    std::string error;
    ASSERT_TRUE(modem_parse_duration("0s", t, error));
    EXPECT_EQ(t, 0u);
    ASSERT_TRUE(modem_parse_duration("2.5ms", t, error));
    EXPECT_EQ(t, 2'500'000u);
    ASSERT_TRUE(modem_parse_duration("750ns", t, error));
    EXPECT_EQ(t, 750u);
    EXPECT_FALSE(modem_parse_duration("ms", t, error));
    EXPECT_FALSE(modem_parse_duration("-1s", t, error));
    EXPECT_EQ(modem_format_duration(1'500'000'000), "1500ms");
    EXPECT_EQ(modem_format_duration(3'000'000'000), "3s");
    uint64_t n = 0;
    ASSERT_TRUE(modem_parse_unsigned("64K", 0, 1 << 20, n, error));
    EXPECT_EQ(n, 65536u);
    EXPECT_FALSE(modem_parse_unsigned("99999999999999999999", 0, UINT64_MAX, n, error));
    EXPECT_FALSE(modem_parse_unsigned("12 ", 0, 100, n, error));
    EXPECT_EQ(modem_format_seconds(12'345'678'901), "12.345678");
}

TEST(ModemSettingsWarnings, UnwiseButWorkableSettingsAreNamed) {
    ModemSettings s;
    EXPECT_TRUE(modem_settings_warnings(s).empty());
    s.buffer = 200;
    s.echo_delay = 50'000'000;
    std::vector<std::string> warnings = modem_settings_warnings(s);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("only 176 bytes above xoff-at"), std::string::npos);
    EXPECT_NE(warnings[1].find("within the PC's 2-tick drain"), std::string::npos);
}

}  // namespace

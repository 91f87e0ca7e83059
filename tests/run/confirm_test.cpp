// The settings prompt: the block it shows and the keys it takes.
#include <string>
#include <vector>

#include "run/confirm.h"
#include "base/console.h"
#include "base/dos_services.h"
#include "base/link_settings.h"
#include "run/main_sequence.h"
#include "run_harness.h"

namespace {

const std::string PROMPT = "DOWNLOAD USING THESE SETTINGS? (Y/N) : ";

constexpr KeyStroke KEY_CTRL_C = KeyStroke{0x2E, false, KEY_CTRL};
constexpr KeyStroke KEY_ALT_2 = KeyStroke{0x03, false, KEY_ALT};      // 00h 79h ("y")
constexpr KeyStroke KEY_SHIFT_F6 = KeyStroke{0x40, false, KEY_SHIFT};  // 00h 59h ("Y")
constexpr KeyStroke KEY_ALT_F7 = KeyStroke{0x41, false, KEY_ALT};      // 00h 6Eh ("n")

// The character the prompt's answer was echoed as: the cell just after
// the prompt text on the screen.  A Ctrl-C or Ctrl-Break there makes DOS
// show "^C" and start a new line first; the echo is then at its start.
char echoed_answer() {
    for (uint8_t row = 0; row < vantor::pc::SCREEN_ROWS; ++row) {
        const std::string line = screen_row_text(row);
        const size_t at = line.find(PROMPT);
        if (at == std::string::npos) continue;
        const std::string after = line.substr(at + PROMPT.size());
        if (after.compare(0, 2, "^C") == 0 && row + 1 < vantor::pc::SCREEN_ROWS) {
            return screen_row_text(static_cast<uint8_t>(row + 1))[0];
        }
        return after.empty() ? '?' : after[0];
    }
    return '?';
}

struct KeyInput {
    enum { Text, Stroke } kind;
    std::string text;
    KeyStroke stroke;
};
KeyInput typed(std::string text) { return {KeyInput::Text, std::move(text), {}}; }
KeyInput pressed(KeyStroke stroke) { return {KeyInput::Stroke, "", stroke}; }

struct PromptCase {
    const char* name;
    std::vector<KeyInput> keys;
    ModemStatus result;
    char echo;
    unsigned break_dispatches;
};

const std::vector<PromptCase> PROMPT_CASES = {
    {"lower-case y", {typed("y")}, ST_LOOKING_FOR_MODEM, 'Y', 0},
    {"upper-case Y", {typed("Y")}, ST_LOOKING_FOR_MODEM, 'Y', 0},
    {"lower-case n", {typed("n")}, ST_ABORTED_BY_USER, 'N', 0},
    {"upper-case N", {typed("N")}, ST_ABORTED_BY_USER, 'N', 0},
    {"other letters first", {typed("xq y")}, ST_LOOKING_FOR_MODEM, 'Y', 0},
    {"Enter is ignored", {pressed(key_plain(SCAN_ENTER)), typed("n")}, ST_ABORTED_BY_USER, 'N', 0},
    {"Escape is ignored", {pressed(key_plain(SCAN_ESCAPE)), typed("y")}, ST_LOOKING_FOR_MODEM, 'Y',
     0},
    // Extended keys whose scan codes are the codes of y, Y and n answer
    // nothing.
    {"extended keys are ignored",
     {pressed(KEY_ALT_2), pressed(KEY_SHIFT_F6), pressed(key_plain(SCAN_F1)),
      pressed(key_grey(SCAN_UP)), typed("n")},
     ST_ABORTED_BY_USER, 'N', 0},
    {"extended n is ignored", {pressed(KEY_ALT_F7), typed("y")}, ST_LOOKING_FOR_MODEM, 'Y', 0},
    {"Ctrl-C is absorbed", {pressed(KEY_CTRL_C), typed("y")}, ST_LOOKING_FOR_MODEM, 'Y', 1},
    {"Ctrl-Break is absorbed", {pressed(KEY_CTRL_BREAK), typed("n")}, ST_ABORTED_BY_USER, 'N', 1},
    // Input that ends without an answer is a no: nothing hangs.
    {"no key ever", {}, ST_ABORTED_BY_USER, 'N', 0},
    {"input ends unanswered", {typed("x"), pressed(key_plain(SCAN_ENTER))}, ST_ABORTED_BY_USER, 'N',
     0},
    {"input ends inside an extended key", {pressed(KEY_ALT_2)}, ST_ABORTED_BY_USER, 'N', 0},
};

class ConfirmTest : public RunTest {
protected:
    // Each key a second apart, so the program waits at the prompt for
    // every one of them.
    static void script(const std::vector<KeyInput>& keys) {
        Nanoseconds when = clock_now();
        for (const KeyInput& key : keys) {
            when += NANOSECONDS_PER_SECOND;
            if (key.kind == KeyInput::Text) {
                keys_type_at(when, key.text);
            } else {
                keys_press_at(when, key.stroke);
            }
        }
        keys_end();
    }
};

TEST_F(ConfirmTest, ShowsTheStartSettings) {
    keys_type_when_room("n");
    keys_end();
    confirm_settings();
    EXPECT_EQ(output(),
              "\n\nCurrent Settings :\n\n"
              "  COM Port   : 2\n"
              "  IRQ Number : 3\n"
              "  Base Addr  : 0x2F8\n"
              "  Bit Rate   : 57600 bps\n\n" +
                  PROMPT + "\n");
}

TEST_F(ConfirmTest, ShowsACustomPortALowAddressAndRatesAbove16Bits) {
    link_settings.com_port = COM_CUSTOM;
    link_settings.irq = 7;
    link_settings.base_address = 0xF8;
    link_settings.rate_hundreds = 1152;
    keys_type_when_room("n");
    keys_end();
    confirm_settings();
    EXPECT_EQ(output(),
              "\n\nCurrent Settings :\n\n"
              "  COM Port   : CUSTOM\n"
              "  IRQ Number : 7\n"
              "  Base Addr  : 0x F8\n"
              "  Bit Rate   : 115200 bps\n\n" +
                  PROMPT + "\n");
}

TEST_F(ConfirmTest, AnswersOnlyToYAndN) {
    for (const PromptCase& row : PROMPT_CASES) {
        SCOPED_TRACE(row.name);
        fresh_machine();
        dos_set_break_handler(on_ctrl_break);
        script(row.keys);

        const ModemStatus result = confirm_settings();

        EXPECT_EQ(result, row.result);
        EXPECT_EQ(echoed_answer(), row.echo);
        EXPECT_EQ(dos_break_dispatches(), row.break_dispatches);
        // The echo goes to the screen only; standard output gets the
        // prompt, then the line end.
        const std::string text = output();
        EXPECT_NE(text.find(PROMPT), std::string::npos);
        EXPECT_EQ(text.find('Y', text.find(PROMPT) + PROMPT.size()), std::string::npos);
        EXPECT_EQ(text.find('N', text.find(PROMPT) + PROMPT.size()), std::string::npos);
        EXPECT_EQ(text.back(), '\n');
    }
}

TEST_F(ConfirmTest, TheAnswerTakesOneKeyAndLeavesTheRest) {
    keys_type_when_room("yz");
    keys_end();
    EXPECT_EQ(confirm_settings(), ST_LOOKING_FOR_MODEM);
    EXPECT_EQ(console_read_key(), 'z');
}

}  // namespace

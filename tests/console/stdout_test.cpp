// Standard output: the bytes exactly as written, captured or on a pipe,
// with code page 437 as UTF-8 unless raw bytes are asked for.
#include <fcntl.h>
#include <unistd.h>

#include "console_fixture.h"
#include "devices/cp437.h"

using namespace vantor::pc;

namespace {

std::string all_bytes() {
    std::string bytes;
    for (int c = 0; c < 0x100; ++c) bytes += static_cast<char>(c);
    return bytes;
}

std::string read_all(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
    return out;
}

TEST_F(ConsoleTest, CapturedOutputIsEveryByteAsWrittenInCallOrder) {
    const std::string bytes = all_bytes();
    for (size_t i = 0; i < bytes.size(); ++i) {
        const uint8_t byte = static_cast<uint8_t>(bytes[i]);
        if (i % 2) {
            dos_write_stdout(byte);
        } else if (byte != 0xFF) {
            dos_direct_output(byte);
        } else {
            dos_write_stdout(byte);
        }
    }
    EXPECT_EQ(dos_stdout_captured(), bytes);
    EXPECT_EQ(dos_stdout_captured_utf8(), cp437_to_utf8(bytes));
}

TEST(Cp437, UpperHalfBecomesUtf8AndAsciiStaysAsItIs) {
    EXPECT_EQ(cp437_to_utf8("\r\n\x1b."), "\r\n\x1b.");
    EXPECT_EQ(cp437_to_utf8("\xB0\xDB"), "\u2591\u2588");
    EXPECT_EQ(cp437_to_utf8("\xC9\xCD\xBB\xBA\xC8\xBC"), "\u2554\u2550\u2557\u2551\u255A\u255D");
    EXPECT_EQ(cp437_to_utf8("\x82\xE1\xFD"), "\u00E9\u00DF\u00B2");
    // Every code has a glyph of its own for the screen, and the glyphs of
    // the upper half lead back to their codes.
    for (int code = 0x80; code < 0x100; ++code) {
        EXPECT_EQ(cp437_from_unicode(cp437_glyph(static_cast<uint8_t>(code))), code);
    }
    EXPECT_EQ(cp437_glyph(0x01), U'\u263A');
    EXPECT_EQ(cp437_from_unicode(U'\u20AC'), -1) << "no euro sign in code page 437";
}

struct PipeCase {
    Cp437Output form;
    std::string expected;
};

TEST_F(ConsoleTest, OutputToAPipeIsTranslatedOrRawAsAsked) {
    const PipeCase cases[] = {
        {Cp437Output::Utf8, "Erasing.\xE2\x96\x91\xE2\x96\x88\r\n"},
        {Cp437Output::Raw, "Erasing.\xB0\xDB\r\n"},
    };
    for (const auto& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        dos_stdout_to_process(fds[1], c.form);
        for (char ch : std::string("Erasing.\xB0")) dos_write_stdout(static_cast<uint8_t>(ch));
        dos_direct_output(0xDB);
        dos_write_stdout('\r');
        dos_write_stdout('\n');
        close(fds[1]);
        EXPECT_EQ(read_all(fds[0]), c.expected);
        close(fds[0]);
        EXPECT_EQ(screen_row_text(0), std::string(80, ' ')) << "a pipe is no console";
    }
}

// Without a terminal the bar reaches the output once: the light cells the
// program draws and then backspaces over never show, the full blocks do;
// a light cell that no backspace takes back is written.
TEST_F(ConsoleTest, TheBarReachesAPipeOnceFillingAsItGoes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    dos_stdout_to_process(fds[1], Cp437Output::Utf8);
    for (char ch : std::string("  \xB0\xB0\xB0\xB0\b\b\b\b")) dos_write_stdout(static_cast<uint8_t>(ch));
    dos_direct_output(0xDB);
    dos_direct_output(0xDB);
    dos_write_stdout('\n');
    for (char ch : std::string("\xB0\b\b\xB0x\n")) dos_write_stdout(static_cast<uint8_t>(ch));
    close(fds[1]);
    EXPECT_EQ(read_all(fds[0]), "  \xE2\x96\x88\xE2\x96\x88\n\b\xE2\x96\x91x\n");
    close(fds[0]);
}

// The host program ignores SIGPIPE (its own test shows a whole download
// through a closed pipe); here the layer below is shown to notice the
// closed pipe, say so once on standard error and try no further writes.
TEST_F(ConsoleTest, ABrokenPipeIsReportedOnceAndLosesOnlyTheOutput) {
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    close(out[0]);
    signal(SIGPIPE, SIG_IGN);
    const int saved_stderr = dup(STDERR_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(err[1]);
    dos_stdout_to_process(out[1], Cp437Output::Utf8);

    dos_write_stdout('x');
    dos_write_stdout('y');
    dos_direct_output('z');

    fflush(stderr);
    dup2(saved_stderr, STDERR_FILENO);
    close(saved_stderr);
    close(out[1]);
    const std::string errors = read_all(err[0]);
    close(err[0]);
    EXPECT_EQ(errors, "vantor: standard output failed (Broken pipe); further output is lost\n");
}

}  // namespace

// The DOS platform layer's pure parts, on the host: command-tail
// splitting, text lines and the BIOS tick arithmetic.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bios_ticks.h"
#include "command_tail.h"
#include "text_reader.h"

namespace {

// ---- command tail ----

std::vector<std::string> split(const std::string& tail, uint16_t max_words = 64) {
    char text[130] = {};
    std::memcpy(text, tail.data(), tail.size());
    // Bytes past the tail hold junk, as in the PSP: they must not be read.
    std::memset(text + tail.size(), 'J', sizeof text - tail.size() - 1);
    const char* words[64] = {};
    uint16_t count = command_tail_split(text, static_cast<uint16_t>(tail.size()), words, max_words);
    std::vector<std::string> result;
    for (uint16_t i = 0; i < count; ++i) {
        result.emplace_back(words[i]);
    }
    return result;
}

using Words = std::vector<std::string>;

TEST(CommandTail, SplitsTheUsualDosWay) {
    struct Case {
        const char* tail;
        Words words;
    };
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {" /Q", {"/Q"}},
        {" /C=1 /B=9600\t/P", {"/C=1", "/B=9600", "/P"}},
        {"/A=3E8/I=5", {"/A=3E8/I=5"}},  // a slash alone does not separate
        {"  one  two  ", {"one", "two"}},
        {" \"two words\" x", {"two words", "x"}},
        {" a\"b c\"d", {"ab cd"}},
        {" \"\" x", {"", "x"}},
        {" \"open quote runs on", {"open quote runs on"}},
        {" tab\"\t\"kept", {"tab\tkept"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split(c.tail), c.words) << "tail [" << c.tail << "]";
    }
}

TEST(CommandTail, CarriageReturnEndsTheTail) {
    // DOS ends the tail with CR; a length byte that says more is not believed.
    EXPECT_EQ(split(" /Q\r /P"), (Words{"/Q"}));
}

TEST(CommandTail, FullTailOf127BytesUsesTheSpareByte) {
    std::string tail(127, 'x');
    tail[0] = ' ';
    Words words = split(tail);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0], std::string(126, 'x'));
}

TEST(CommandTail, WordsBeyondTheLimitAreNotStored) {
    EXPECT_EQ(split(" a b c d", 2), (Words{"a", "b"}));
}

// ---- text lines ----

// A file of given bytes, handed out `chunk` bytes per read.
struct FakeFile {
    std::string bytes;
    size_t chunk = TEXT_READER_BUFFER_BYTES;
    size_t position = 0;
    int reads = 0;
};
FakeFile* current_file;

uint16_t fake_source(int16_t, uint8_t* into, uint16_t size) {
    FakeFile& f = *current_file;
    ++f.reads;
    size_t n = std::min({static_cast<size_t>(size), f.chunk, f.bytes.size() - f.position});
    std::memcpy(into, f.bytes.data() + f.position, n);
    f.position += n;
    return static_cast<uint16_t>(n);
}

std::vector<std::string> read_lines(FakeFile& file, uint16_t size) {
    current_file = &file;
    TextReader reader;
    text_reader_start(&reader, 5, fake_source);
    std::vector<std::string> lines;
    std::vector<char> buffer(size + 8, 'G');
    for (int guard = 0; guard < 10000; ++guard) {
        int16_t n = text_reader_line(&reader, buffer.data(), size);
        if (n == 0) {
            break;
        }
        EXPECT_LT(n, size);
        EXPECT_EQ(buffer[n], '\0');
        EXPECT_EQ(buffer[size], 'G') << "wrote past the caller's buffer";
        lines.emplace_back(buffer.data(), n);
    }
    return lines;
}

using Lines = std::vector<std::string>;

TEST(TextReader, LinesInTextMode) {
    struct Case {
        const char* name;
        std::string bytes;
        Lines lines;
    };
    const Case cases[] = {
        {"empty file", "", {}},
        {"CR LF reads as one newline", "ATZ\r\nAT&F\r\n", {"ATZ\n", "AT&F\n"}},
        {"a bare LF stays a newline", "A\nB\n", {"A\n", "B\n"}},
        {"a lone CR stays a CR", "A\rB\r\n", {"A\rB\n"}},
        {"last line without an end", "ATZ\r\nATZ", {"ATZ\n", "ATZ"}},
        {"empty lines", "\r\n\r\nX", {"\n", "\n", "X"}},
        {"Ctrl-Z ends the text", "ATZ\r\n\x1A" "garbage\r\n", {"ATZ\n"}},
        {"Ctrl-Z mid-line", "AT\x1AZ", {"AT"}},
        {"a CR as the very last byte", "A\r", {"A\r"}},
        {"zero bytes are characters", std::string("A\0B\n", 4), {std::string("A\0B\n", 4)}},
    };
    for (const Case& c : cases) {
        FakeFile file{c.bytes};
        EXPECT_EQ(read_lines(file, 80), c.lines) << c.name;
    }
}

TEST(TextReader, LongLineComesInPiecesOfSizeMinusOne) {
    std::string line(100, 'a');
    for (size_t i = 0; i < line.size(); ++i) {
        line[i] = static_cast<char>('0' + i % 10);
    }
    FakeFile file{line + "\r\n"};
    Lines lines = read_lines(file, 80);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], line.substr(0, 79));
    EXPECT_EQ(lines[1], line.substr(79) + "\n");
}

TEST(TextReader, CrLfAcrossReadsAndTinyReads) {
    // Every split of the file into reads gives the same lines, including a
    // CR at the end of one read and its LF at the start of the next.
    const std::string bytes = "AT&F\r\nATS0=1\r\n\r\nATZ";
    const Lines expected = {"AT&F\n", "ATS0=1\n", "\n", "ATZ"};
    for (size_t chunk = 1; chunk <= bytes.size(); ++chunk) {
        FakeFile file{bytes, chunk};
        EXPECT_EQ(read_lines(file, 80), expected) << "reads of " << chunk;
    }
}

TEST(TextReader, LongFileSpansManyBuffers) {
    std::string bytes;
    Lines expected;
    for (int i = 0; i < 200; ++i) {
        std::string line = "LINE" + std::to_string(i);
        bytes += line + "\r\n";
        expected.push_back(line + "\n");
    }
    FakeFile file{bytes};
    EXPECT_EQ(read_lines(file, 80), expected);
}

TEST(TextReader, TinyBuffers) {
    FakeFile two{"AB\r\n"};
    EXPECT_EQ(read_lines(two, 2), (Lines{"A", "B", "\n"}));

    // Size 1 leaves room for the terminating zero only; size 0 for nothing.
    FakeFile file{"AB"};
    current_file = &file;
    TextReader reader;
    text_reader_start(&reader, 5, fake_source);
    char buffer[2] = {'G', 'G'};
    EXPECT_EQ(text_reader_line(&reader, buffer, 1), 0);
    EXPECT_EQ(buffer[0], '\0');
    buffer[0] = 'G';
    EXPECT_EQ(text_reader_line(&reader, buffer, 0), 0);
    EXPECT_EQ(buffer[0], 'G');
}

TEST(TextReader, EndStaysEndWithoutFurtherReads) {
    FakeFile file{"X"};
    current_file = &file;
    TextReader reader;
    text_reader_start(&reader, 5, fake_source);
    char buffer[80];
    EXPECT_EQ(text_reader_line(&reader, buffer, sizeof buffer), 1);
    EXPECT_EQ(text_reader_line(&reader, buffer, sizeof buffer), 0);
    int reads = file.reads;
    EXPECT_EQ(text_reader_line(&reader, buffer, sizeof buffer), 0);
    EXPECT_EQ(file.reads, reads);
}

// ---- BIOS ticks ----

TEST(BiosTicks, WholeTicksThatLastAtLeastTheSeconds) {
    const double seconds_per_tick = 65536.0 / 1193182.0;
    for (uint32_t seconds : {1u, 2u, 4u, 10u, 60u, 3600u, 65535u}) {
        uint32_t ticks = bios_ticks_for_seconds(static_cast<uint16_t>(seconds));
        EXPECT_GE(ticks * seconds_per_tick, seconds) << seconds << " s";
        EXPECT_LT((ticks - 1) * seconds_per_tick, seconds) << seconds << " s";
    }
    EXPECT_EQ(bios_ticks_for_seconds(0), 0u);
    EXPECT_EQ(bios_ticks_for_seconds(4), 73u);
}

TEST(BiosTicks, ElapsedAcrossMidnight) {
    EXPECT_EQ(bios_ticks_elapsed(100, 100), 0u);
    EXPECT_EQ(bios_ticks_elapsed(100, 173), 73u);
    // The count runs to 1800AFh and then starts again at 0.
    EXPECT_EQ(bios_ticks_elapsed(0x1800AF, 0), 1u);
    EXPECT_EQ(bios_ticks_elapsed(0x1800A6, 5), 15u);
    // A count set back by other means still moves the wait on.
    EXPECT_GT(bios_ticks_elapsed(0x1900000, 3), 0u);
}

}  // namespace

// Text files through dos_open_text / dos_read_line / dos_close, in the DOS
// current directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "console_fixture.h"
#include "bios/text_files.h"
#include "scratch_folder.h"

using namespace vantor::pc;

namespace {

namespace fs = std::filesystem;

class TextFilesTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        dos_set_current_directory(directory);
    }

    void make_file(const std::string& name, const std::string& content) {
        std::ofstream(directory + "/" + name, std::ios::binary) << content;
    }
    // Every line as read with a buffer of `size`, and the file closed.
    std::vector<std::string> read_lines(const std::string& name, uint16_t size) {
        const int16_t handle = dos_open_text(name.c_str());
        EXPECT_GE(handle, 0);
        std::vector<std::string> lines;
        std::vector<char> buffer(size + 1, '#');
        for (int guard = 0; guard < 1000; ++guard) {
            const int16_t count = dos_read_line(handle, buffer.data(), size);
            if (count == 0) break;
            EXPECT_EQ(buffer[static_cast<size_t>(count)], '\0');
            EXPECT_EQ(buffer[size], '#') << "nothing written past the buffer";
            lines.emplace_back(buffer.data(), static_cast<size_t>(count));
        }
        dos_close(handle);
        return lines;
    }
    ScratchFolder scratch;
    const std::string& directory = scratch.path();
};

struct LineCase {
    const char* name;
    std::string content;
    uint16_t size;
    std::vector<std::string> lines;
};

TEST_F(TextFilesTest, LinesAreReadInTextMode) {
    const std::string hundred(100, 'x');
    const LineCase cases[] = {
        {"CR LF reads as one newline", "ATZ\r\nATE0\r\n", 80, {"ATZ\n", "ATE0\n"}},
        {"LF alone", "ATZ\nATI\n", 80, {"ATZ\n", "ATI\n"}},
        {"last line without newline", "ATZ\r\nATH", 80, {"ATZ\n", "ATH"}},
        {"empty file", "", 80, {}},
        {"a lone CR stays a CR", "A\rB\r\n", 80, {"A\rB\n"}},
        {"long line split at size - 1", hundred + "\r\n", 80,
         {std::string(79, 'x'), std::string(21, 'x') + "\n"}},
        {"CR LF exactly at the limit", std::string(78, 'y') + "\r\nz", 80,
         {std::string(78, 'y') + "\n", "z"}},
        {"zero bytes are characters", std::string("A\0B\n\0\n", 6), 80,
         {std::string("A\0B\n", 4), std::string("\0\n", 2)}},
        {"Ctrl-Z ends the file", "ATZ\r\n\x1A" "garbage\r\n", 80, {"ATZ\n"}},
        {"size 2 takes one character at a time", "ab\n", 2, {"a", "b", "\n"}},
    };
    for (const auto& c : cases) {
        make_file("jox.cfg", c.content);
        EXPECT_EQ(read_lines("jox.cfg", c.size), c.lines) << c.name;
    }
    EXPECT_EQ(text_files_open_count(), 0u);
}

TEST_F(TextFilesTest, AHugeBufferStillGivesACountThatFits) {
    make_file("big", std::string(40000, 'b'));
    const int16_t handle = dos_open_text("big");
    std::vector<char> buffer(0xFFFF);
    EXPECT_EQ(dos_read_line(handle, buffer.data(), 0xFFFF), INT16_MAX);
    EXPECT_EQ(dos_read_line(handle, buffer.data(), 0xFFFF), 40000 - INT16_MAX);
    dos_close(handle);
}

TEST_F(TextFilesTest, MissingFilesDirectoriesAndPathsDoNotOpen) {
    EXPECT_EQ(dos_open_text("jox.cfg"), -1);
    fs::create_directory(directory + "/jox.cfg");
    EXPECT_EQ(dos_open_text("jox.cfg"), -1);
    make_file("inner", "x");
    EXPECT_EQ(dos_open_text("../inner"), -1);
}

TEST_F(TextFilesTest, NamesMatchWithoutRegardToCaseAsOnDos) {
    make_file("JOX.CFG", "AT&F\r\n");
    EXPECT_EQ(read_lines("jox.cfg", 80), (std::vector<std::string>{"AT&F\n"}));
    make_file("Jox.Cfg", "other\r\n");
    EXPECT_EQ(dos_open_text("jOx.cFg"), -1) << "two candidates: ambiguous";
}

TEST_F(TextFilesTest, HandlesAreDosLikeAndLimited) {
    make_file("a", "1\n");
    std::vector<int16_t> handles;
    for (unsigned i = 0; i < TEXT_MAX_OPEN; ++i) handles.push_back(dos_open_text("a"));
    EXPECT_EQ(handles.front(), 5);
    EXPECT_EQ(dos_open_text("a"), -1) << "too many open files";
    char line[8];
    EXPECT_EQ(dos_read_line(99, line, sizeof line), 0);
    dos_close(99);
    for (int16_t h : handles) dos_close(h);
    EXPECT_EQ(text_files_open_count(), 0u);
}

TEST_F(TextFilesTest, AMachineResetClosesEveryFile) {
    make_file("jox.cfg", "ATZ\n");
    ASSERT_GE(dos_open_text("jox.cfg"), 0);
    reset_console_machine();
    EXPECT_EQ(text_files_open_count(), 0u);
}

}  // namespace

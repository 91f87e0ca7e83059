// vantor-fw as the build and a user run it: files in, files out, exit
// status and messages.
#include "carried_image.h"

#include "fw/fw_error.h"
#include "fw/record_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace fw = vantor::fw;
using namespace payload_test;

namespace {

class VantorFw : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("vantor_fw_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Runs vantor-fw with `arguments`; returns its exit status, with its
    // standard output and error in out_ and err_.
    int run(const std::string& arguments) {
        std::string command = std::string(VANTOR_FW_PATH) + " " + arguments + " >" + path("out.txt") + " 2>" +
                              path("err.txt");
        int status = std::system(command.c_str());
        out_ = read_text(path("out.txt"));
        err_ = read_text(path("err.txt"));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static std::string read_text(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write_text(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }

    void gen() {
        ASSERT_EQ(run("gen --loader-out " + path("loader.hex") + " --code-out " + path("code.hex")), 0) << err_;
    }

    // The reference firmware, and bad.hex: its code with one data digit
    // of line 3 changed, so that the line's checksum no longer fits.
    void gen_with_bad_code() {
        gen();
        std::string code = read_text(path("code.hex"));
        size_t line3 = code.find('\n', code.find('\n') + 1) + 1;
        code[line3 + 12] = code[line3 + 12] == '0' ? '1' : '0';
        write_text(path("bad.hex"), code);
    }

    fs::path dir_;
    std::string out_, err_;
};

TEST_F(VantorFw, VersionExitCodesInTheHelpAndUsageErrorsExitWith2) {
    EXPECT_EQ(run("--version"), 0);
    EXPECT_EQ(out_, "vantor-fw 1.8\n");
    EXPECT_EQ(run("--help"), 0);
    EXPECT_NE(out_.find("Exit codes: 0 done; 1 a firmware or file error"), std::string::npos) << out_;
    EXPECT_EQ(run("info --no-such-option"), 2) << err_;
    EXPECT_EQ(run(""), 2) << err_;
}

TEST_F(VantorFw, GenWritesTheSameFilesEveryTime) {
    gen();
    std::string loader = read_text(path("loader.hex")), code = read_text(path("code.hex"));
    ASSERT_EQ(run("gen --loader-out " + path("loader2.hex") + " --code-out " + path("code2.hex")), 0);
    EXPECT_EQ(read_text(path("loader2.hex")), loader);
    EXPECT_EQ(read_text(path("code2.hex")), code);
    EXPECT_EQ(code.substr(0, 16), ":0200000280007C\n");
    EXPECT_EQ(code.substr(code.size() - 12), ":00000001FF\n");
}

TEST_F(VantorFw, HexToRawAndBackRoundTrips) {
    gen();
    ASSERT_EQ(run("hex2raw " + path("code.hex") + " " + path("code.bin")), 0) << err_;
    ASSERT_EQ(run("raw2hex " + path("code.bin") + " " + path("back.hex")), 0) << err_;
    EXPECT_EQ(read_text(path("back.hex")), read_text(path("code.hex")));
    if (VANTOR_CARRIES_REFERENCE) {
        std::string raw = read_text(path("code.bin"));
        EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), code_stream());
    }
}

TEST_F(VantorFw, PackWritesTheSourceAndTheCarriedStreams) {
    gen();
    ASSERT_EQ(run("pack --loader " + path("loader.hex") + " --code " + path("code.hex") + " --out " +
                  path("payload.cpp") + " --raw-out " + dir_.string()),
              0)
        << err_;
    std::string source = read_text(path("payload.cpp"));
    EXPECT_NE(source.find("VANTOR_PAYLOAD_NAME(EXPECTED_IMAGE_CRC, \"20\")"), std::string::npos);
    fw::RecordFile loader = fw::read_record_file(path("loader.bin"), fw::RecordFormat::raw_stream);
    fw::RecordFile code = fw::read_record_file(path("code.bin"), fw::RecordFormat::raw_stream);
    EXPECT_EQ(loader.records.size(), 453u);
    EXPECT_EQ(code.records.size(), 18409u);
    if (VANTOR_CARRIES_REFERENCE) {
        std::string raw = read_text(path("code.bin"));
        EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), code_stream());
    }
    // The raw streams pack to the same source as the HEX files.
    ASSERT_EQ(run("pack --loader " + path("loader.bin") + " --code " + path("code.bin") + " --out " +
                  path("again.cpp")),
              0)
        << err_;
    std::string again = read_text(path("again.cpp"));
    EXPECT_EQ(again.substr(again.find("#include")), source.substr(source.find("#include")));
}

// Each refusal exits 1 with its reason and leaves the previous output as
// it was.
TEST_F(VantorFw, RefusedPackNamesTheFaultAndKeepsThePreviousOutput) {
    gen_with_bad_code();
    struct Case {
        std::string loader, code, reason;
    };
    // The small pair of a user's own firmware, each where the other belongs.
    const std::string user_loader = VANTOR_USER_LOADER_HEX, user_code = VANTOR_USER_CODE_HEX;
    const Case cases[] = {
        {path("loader.hex"), path("bad.hex"), path("bad.hex") + ":3: wrong record checksum"},
        {path("missing.hex"), path("code.hex"), path("missing.hex") + ": cannot open: No such file or directory"},
        {user_code, user_loader,
         "the loader and the code firmware are given the wrong way round: " + user_code + " (the loader)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loader + " " + c.code);
        write_text(path("payload.cpp"), "previous");
        EXPECT_EQ(run("pack --loader " + c.loader + " --code " + c.code + " --out " + path("payload.cpp")), 1);
        EXPECT_NE(err_.find(c.reason), std::string::npos) << err_;
        EXPECT_EQ(read_text(path("payload.cpp")), "previous");
    }
}

#ifdef VANTOR_TEST_EXE
// repack: the new program carries the new firmware, as info reads it back;
// every refusal exits 1 with its reason and leaves the previous output.
TEST_F(VantorFw, RepackWritesAProgramThatInfoReadsAndRefusesKeepingThePreviousOutput) {
    const std::string exe = VANTOR_TEST_EXE, user_loader = VANTOR_USER_LOADER_HEX, user_code = VANTOR_USER_CODE_HEX;
    ASSERT_EQ(run("repack " + exe + " --loader " + user_loader + " --code " + user_code + " --out " + path("NEW.EXE")),
              0)
        << err_;
    EXPECT_EQ(err_, "");
    ASSERT_EQ(run("info --code " + user_code), 0) << err_;
    const size_t crc_at = out_.find("image CRC: 0x");
    ASSERT_NE(crc_at, std::string::npos) << out_;
    const std::string code_crc = out_.substr(crc_at + 11, 6);
    ASSERT_EQ(run("info --program " + path("NEW.EXE")), 0) << err_;
    EXPECT_NE(out_.find("Firmware carried by " + path("NEW.EXE") + ":\n"), std::string::npos) << out_;
    EXPECT_NE(out_.find(", CRC " + code_crc + " (EXPECTED_IMAGE_CRC)"), std::string::npos) << code_crc << "\n" << out_;

    gen_with_bad_code();
    struct Case {
        std::string program, loader, code, out, reason;
    };
    const std::string loader = path("loader.hex"), good = path("code.hex"), out = path("NEW.EXE");
    const Case cases[] = {
        {exe, loader, path("bad.hex"), out, path("bad.hex") + ":3: wrong record checksum"},
        {exe, user_code, user_loader, out, "given the wrong way round"},
        {VANTOR_FW_PATH, loader, good, out, std::string(VANTOR_FW_PATH) + ": is not a DOS program"},
        {path("missing.exe"), loader, good, out, path("missing.exe") + ": cannot open"},
        {out, loader, good, out, out + ": is also an input of this command"},
    };
    const std::string previous = read_text(out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(run("repack " + c.program + " --loader " + c.loader + " --code " + c.code + " --out " + c.out), 1);
        EXPECT_NE(err_.find(c.reason), std::string::npos) << err_;
        EXPECT_TRUE(read_text(out) == previous) << "the previous output was changed";
    }
}
#endif

TEST_F(VantorFw, RefusesABadAccessCode) {
    gen();
    EXPECT_EQ(run("pack --loader " + path("loader.hex") + " --code " + path("code.hex") + " --out " +
                  path("payload.cpp") + " --access-code '05 4B 03'"),
              1);
    EXPECT_NE(err_.find("access code \"05 4B 03\": 3 bytes instead of 8"), std::string::npos) << err_;
    EXPECT_FALSE(fs::exists(path("payload.cpp")));
}

TEST_F(VantorFw, InfoPrintsLayoutAndDerivedValues) {
    gen();
    ASSERT_EQ(run("info --loader " + path("loader.hex") + " --code " + path("code.hex")), 0) << err_;
    for (const char* line : {"  records: 453, 9,418 bytes\n", "  records: 18,409, 386,407 bytes\n",
                             "    7: 1,261 records, 26,383 bytes, data 0xC2F60 to 0xFFFFF, first segment 0xC2F6\n",
                             "  data: 294,336 bytes at\n", "    0xFBFF0 to 0xFDC0F (7,200 bytes)\n",
                             "  data: 7,141 bytes at\n", "  start address: 8000:0000\n",
                             "  check words at 0xF7FFC to 0xF7FFF: FF FF FF FF"})
        EXPECT_NE(out_.find(line), std::string::npos) << line;
    if (VANTOR_CARRIES_REFERENCE) {
        EXPECT_NE(out_.find("image CRC: " + fw::hex(EXPECTED_IMAGE_CRC, 4) + " (EXPECTED_IMAGE_CRC)"),
                  std::string::npos);
        EXPECT_NE(out_.find("flash check value: " + fw::hex(LOADER_FLASH_CHECK, 4) + " (LOADER_FLASH_CHECK)"),
                  std::string::npos);
        EXPECT_NE(out_.find("flash check value: " + fw::hex(CODE_FLASH_CHECK, 4) + " (CODE_FLASH_CHECK)"),
                  std::string::npos);
    }
    EXPECT_EQ(run("info"), 1);
    EXPECT_NE(err_.find("name a loader"), std::string::npos) << err_;
}

}  // namespace

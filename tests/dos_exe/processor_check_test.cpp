// VANTOR.EXE's start-up on processors older than the 386: the real file's
// first instructions run on the PC model's memory with each generation's
// FLAGS behaviour.  An 8086-class CPU and a 286 get one line and the
// processor errorlevel, with FLAGS and the stack as found; a 386 reaches
// the end of the check having run only 8086 instructions, so no 32-bit
// instruction comes before it.
#include <gtest/gtest.h>

#include "exe_files.h"
#include "start_code_runner.h"

namespace {

using dos_exe::StartCodeRun;
using vantor::pc::CpuGeneration;

const char* const TOO_OLD_LINE = "VANTOR needs an 80386 or later processor; this PC has an older one.\r\n";
constexpr int TOO_OLD_EXIT_CODE = 254;

struct Generation {
    const char* name;
    CpuGeneration generation;
    bool runs;
};

class ProcessorCheck : public ::testing::TestWithParam<Generation> {};

TEST_P(ProcessorCheck, TellsTheGenerationApartRunningOnly8086Code) {
    const std::vector<uint8_t> exe = dos_exe::read_bytes(VANTOR_EXE);
    const std::optional<uint32_t> checked =
        dos_exe::map_symbol(dos_exe::read_text(VANTOR_EXE ".map"), "dos_processor_checked");
    ASSERT_TRUE(checked) << "the map names the end of the processor check";

    const StartCodeRun run = dos_exe::run_start_code(exe, static_cast<uint16_t>(*checked), GetParam().generation);
    ASSERT_NE(run.end, StartCodeRun::End::Refused) << run.refusal;
    if (GetParam().runs) {
        EXPECT_EQ(run.end, StartCodeRun::End::ReachedStop);
        EXPECT_EQ(run.output, "");
    } else {
        EXPECT_EQ(run.end, StartCodeRun::End::Exited);
        EXPECT_EQ(run.output, TOO_OLD_LINE);
        EXPECT_EQ(run.exit_code, TOO_OLD_EXIT_CODE);
    }
    EXPECT_EQ(run.flags_at_end, run.flags_found) << "FLAGS as found";
    EXPECT_EQ(run.sp_at_end, run.sp_found) << "the stack as found";
}

INSTANTIATE_TEST_SUITE_P(Generations, ProcessorCheck,
                         ::testing::Values(Generation{"I8086", CpuGeneration::I8086, false},
                                           Generation{"I286", CpuGeneration::I286, false},
                                           Generation{"I386", CpuGeneration::I386, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

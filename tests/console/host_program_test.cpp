// The host vantor executable as a user runs it: over pipes, and on a
// pseudo-terminal, where its raw mode must be undone on every way out.
// The outcomes do not depend on speed; the time limits only keep a broken
// program from hanging the test.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "terminal/key_sources.h"
#include "devices/machine.h"

using namespace vantor::pc;

namespace {

constexpr int WAIT_LIMIT_MS = 20000;

struct Finished {
    int exit_code = -1;
    std::string output;
    std::string errors;
};

[[noreturn]] void exec_vantor(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    for (const auto& setting : env) putenv(const_cast<char*>(setting.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(VANTOR_HOST_PROGRAM));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(VANTOR_HOST_PROGRAM, argv.data());
    _exit(127);
}

std::string drain(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(got));
    return out;
}

// Runs vantor with `input` on standard input and pipes for its output.
Finished run_piped(const std::vector<std::string>& args, const std::string& input,
                   const std::vector<std::string>& env) {
    int in[2], out[2], err[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(pipe(err), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        exec_vantor(args, env);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(in[1]);
    Finished finished;
    finished.output = drain(out[0]);
    finished.errors = drain(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    finished.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

TEST(HostProgram, UsageOverPipesEndsWithOkAndExitCode3) {
    const Finished run = run_piped({"/?"}, "", {"VANTOR_LINE=none"});
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.output.rfind("Usage", 0), 0u) << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - 4), " OK\n");
    EXPECT_EQ(run.errors, "");
}

// `vantor /Q | head -c 23`: the reader goes away while the program still
// has lines to print.  The download must run to its end all the same, for
// a program killed half-way leaves the modem's flash erased.  Here the
// pipe has no reader from the start, so its very first write finds it
// closed; SIGPIPE has its default action in the program, as from a shell.
TEST(HostProgram, AClosedOutputPipeDoesNotEndTheDownload) {
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    close(out[0]);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {out[1], err[0], err[1]}) close(fd);
        exec_vantor({"/Q"}, {"VANTOR_LINE=modem"});
    }
    close(out[1]);
    close(err[1]);
    const std::string errors = drain(err[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << errors;
    EXPECT_NE(errors.find("vantor: standard output failed"), std::string::npos) << errors;
}

TEST(HostProgram, EndedStandardInputAnswersThePromptNo) {
    const Finished run = run_piped({}, "x", {"VANTOR_LINE=none"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.output.find("DOWNLOAD USING THESE SETTINGS? (Y/N) : "), std::string::npos);
    EXPECT_NE(run.output.find("Download Aborted by User"), std::string::npos);
}

TEST(HostProgram, AMalformedMachineSettingStopsBeforeTheProgram) {
    const Finished run = run_piped({"/?"}, "", {"VANTOR_CLOCK=sometimes"});
    EXPECT_EQ(run.exit_code, MACHINE_SETTINGS_EXIT_CODE);
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.errors.find("VANTOR_CLOCK"), std::string::npos) << run.errors;
}

// vantor on the slave side of a pseudo-terminal, the test on the master.
class OnATerminal : public ::testing::Test {
protected:
    void start(const std::vector<std::string>& args) {
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) exec_vantor(args, {"VANTOR_LINE=none"});
    }
    void TearDown() override {
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }
    // What the terminal shows as text: the output without its control
    // sequences (a screen drawn cell by cell has one between characters,
    // and blanks on a blank screen are not drawn at all).
    std::string shown() const {
        std::string text;
        for (size_t i = 0; i < output.size(); ++i) {
            if (output[i] == '\x1b' && i + 1 < output.size() && output[i + 1] == '[') {
                i += 2;
                while (i < output.size() && !(output[i] >= '@' && output[i] <= '~')) ++i;
                continue;
            }
            text += output[i];
        }
        return text;
    }
    // Reads the terminal until `text` has shown.
    bool wait_for(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_LIMIT_MS);
        while (shown().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[4096];
            const ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) return false;
            output.append(buffer, static_cast<size_t>(got));
        }
        return true;
    }
    // Waits for the end; the output that came before it is kept.
    int finish() {
        wait_for("\x01never\x01");  // reads until the terminal closes
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_LIMIT_MS);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                // Still running long after its terminal closed: it hangs.
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(10000);
        }
        reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    termios mode() {
        termios t{};
        tcgetattr(master, &t);
        return t;
    }
    static bool cooked(const termios& t) { return (t.c_lflag & ECHO) && (t.c_lflag & ICANON); }

    int master = -1;
    pid_t pid = -1;
    bool reaped = false;
    std::string output;
};

TEST_F(OnATerminal, KeysAreReadRawAndTheTerminalIsCookedAgainAfterTheRun) {
    start({});
    ASSERT_TRUE(wait_for("(Y/N) : ")) << output;
    EXPECT_FALSE(cooked(mode())) << "raw while the program reads keys";
    // An arrow key and Ctrl-C are no answer; n is, echoed as N.
    ASSERT_EQ(write(master, "\x1b[A\x03n", 5), 5);
    EXPECT_EQ(finish(), 1);
    EXPECT_NE(output.find("^C"), std::string::npos);
    EXPECT_NE(output.find("N"), std::string::npos);
    EXPECT_NE(output.find("Download Aborted by User"), std::string::npos);
    EXPECT_TRUE(cooked(mode()));
}

TEST_F(OnATerminal, ThreeCtrlBackslashesEndTheRunWhateverTheProgramDoes) {
    start({});
    ASSERT_TRUE(wait_for("(Y/N) : ")) << output;
    ASSERT_EQ(write(master, "\x1c\x1c\x1c", 3), 3);
    EXPECT_EQ(finish(), KEYS_EMERGENCY_EXIT_CODE);
    EXPECT_NE(output.find("three Ctrl-\\"), std::string::npos) << output;
    EXPECT_NE(output.find("\x1b[?25h"), std::string::npos) << "the cursor is shown again";
    EXPECT_TRUE(cooked(mode()));
}

TEST_F(OnATerminal, ATerminatingSignalRestoresTheTerminalFirst) {
    start({"/jox"});
    ASSERT_TRUE(wait_for("Hitanykey...")) << output;
    kill(pid, SIGTERM);
    EXPECT_EQ(finish(), 128 + SIGTERM);
    EXPECT_NE(output.find("stopped by SIGTERM"), std::string::npos) << output;
    EXPECT_TRUE(cooked(mode()));
}

TEST_F(OnATerminal, TheCreditsScreenTakesTheWholeTerminalInColour) {
    start({"/jox"});
    ASSERT_TRUE(wait_for("Hitanykey...")) << output;
    EXPECT_NE(output.find("\x1b[H\x1b[2J"), std::string::npos);
    EXPECT_NE(output.find("\x1b[0;96;45mJ"), std::string::npos) << "light cyan on magenta title";
    ASSERT_EQ(write(master, " ", 1), 1);
    EXPECT_EQ(finish(), 3);
    EXPECT_NE(output.find("OK"), std::string::npos);
}

}  // namespace

// Every file the Linux programs write, as a careless or hostile user would
// point them: nothing the user had is lost or clobbered, every failure is
// reported, and no temporary file is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "launched_program.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Entries of a folder that look like a leftover temporary file.
// Waits until vantor-modem is listening (its port file written), then
// stops it with SIGTERM, on which it writes its files.
void stop_once_listening(LaunchedProgram& run) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (run.err().find("listening on") == std::string::npos && run.running() &&
           std::chrono::steady_clock::now() < deadline)
        run.wait(50ms);
    run.signal(SIGTERM);
}

std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.front() == '.' || name.find(".tmp") != std::string::npos || name.find(".partial") != std::string::npos)
            found.push_back(name);
    }
    return found;
}

void generate_firmware(const ScratchFolder& scratch) {
    LaunchedProgram gen({{VANTOR_FW, "gen", "--loader-out", scratch.file("loader.hex"), "--code-out",
                          scratch.file("code.hex")}});
    ASSERT_TRUE(gen.wait(60s));
    ASSERT_TRUE(gen.exited_with(0)) << gen.err();
}

// ---- pack failures -------------------------------------------------------

struct PackFailure {
    const char* name;
    // Sets up the folder's files; returns pack's arguments after "pack".
    std::function<std::vector<std::string>(const ScratchFolder&)> arrange;
    const char* message;
};

TEST(OutputSafety, PackFailuresLeaveEveryFileAsItWas) {
    const PackFailure cases[] = {
        {"the output names the loader input",
         [](const ScratchFolder& s) {
             return std::vector<std::string>{"--loader", s.file("loader.hex"), "--code", s.file("code.hex"), "--out",
                                             s.file("loader.hex")};
         },
         "is also an input"},
        {"a bad code image with a previous output and raw images",
         [](const ScratchFolder& s) {
             write_whole(s.file("bad.hex"), ":00000001FE\n");
             fs::create_directory(s.file("raw"));
             write_whole(s.file("raw/loader.bin"), "previous loader");
             write_whole(s.file("raw/code.bin"), "previous code");
             write_whole(s.file("payload.cpp"), "previous payload");
             return std::vector<std::string>{"--loader", s.file("loader.hex"), "--code", s.file("bad.hex"), "--out",
                                             s.file("payload.cpp"), "--raw-out", s.file("raw")};
         },
         "wrong record checksum"},
        {"the output names an empty folder",
         [](const ScratchFolder& s) {
             fs::create_directory(s.file("empty"));
             return std::vector<std::string>{"--loader", s.file("loader.hex"), "--code", s.file("code.hex"), "--out",
                                             s.file("empty")};
         },
         "is a directory"},
        {"a raw image's name is taken by a folder",
         [](const ScratchFolder& s) {
             fs::create_directories(s.file("raw/code.bin"));
             write_whole(s.file("payload.cpp"), "previous payload");
             return std::vector<std::string>{"--loader", s.file("loader.hex"), "--code", s.file("code.hex"), "--out",
                                             s.file("payload.cpp"), "--raw-out", s.file("raw")};
         },
         "is a directory"},
        {"a raw image's name is a link to a device that takes no byte",
         [](const ScratchFolder& s) {
             fs::create_directory(s.file("raw"));
             write_whole(s.file("raw/loader.bin"), "previous loader");
             fs::create_symlink("/dev/full", s.file("raw/code.bin"));
             write_whole(s.file("payload.cpp"), "previous payload");
             return std::vector<std::string>{"--loader", s.file("loader.hex"), "--code", s.file("code.hex"), "--out",
                                             s.file("payload.cpp"), "--raw-out", s.file("raw")};
         },
         "No space left on device"},
    };
    for (const PackFailure& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        generate_firmware(scratch);
        std::vector<std::string> argv = {VANTOR_FW, "pack"};
        for (std::string& a : c.arrange(scratch)) argv.push_back(a);
        const auto before = folder_snapshot(scratch.path());

        LaunchedProgram pack{LaunchSetup(argv)};
        ASSERT_TRUE(pack.wait(60s));
        EXPECT_TRUE(pack.exited_with(1)) << pack.describe_end();
        EXPECT_NE(pack.err().find(c.message), std::string::npos) << pack.err();
        EXPECT_EQ(folder_snapshot(scratch.path()), before);
    }
}

// ---- devices, links and planted temporary names ----------------------------

// A program that writes one file, and how it is run to write it.
struct OutputSite {
    const char* name;
    std::function<LaunchSetup(const ScratchFolder&, const std::string& target)> setup;
    // vantor-modem writes its files when it stops.
    bool stop_with_sigterm = false;
};

std::vector<OutputSite> output_sites() {
    auto modem = [](std::vector<std::string> extra) {
        return [extra](const ScratchFolder& s, const std::string& target) {
            LaunchSetup setup{{VANTOR_MODEM, "--port", "0", "--port-file", s.file("port")}};
            for (const std::string& e : extra) setup.argv.push_back(e == "T" ? target : e);
            return setup;
        };
    };
    auto built_in = [](const std::string& key) {
        return [key](const ScratchFolder& s, const std::string& target) {
            LaunchSetup setup{{VANTOR, "/P"}};
            setup.environment = {{"VANTOR_MODEM", key + "=" + target}};
            setup.directory = s.path();
            return setup;
        };
    };
    return {
        {"vantor-fw gen",
         [](const ScratchFolder& s, const std::string& t) {
             return LaunchSetup{{VANTOR_FW, "gen", "--loader-out", t, "--code-out", s.file("other.hex")}};
         }},
        {"vantor-fw pack",
         [](const ScratchFolder& s, const std::string& t) {
             return LaunchSetup{
                 {VANTOR_FW, "pack", "--loader", s.file("loader.hex"), "--code", s.file("code.hex"), "--out", t}};
         }},
        {"vantor-fw hex2raw",
         [](const ScratchFolder& s, const std::string& t) {
             return LaunchSetup{{VANTOR_FW, "hex2raw", s.file("loader.hex"), t}};
         }},
        {"vantor-modem --summary", modem({"--summary", "T"}), true},
        {"vantor-modem --flash-out", modem({"--flash-out", "T"}), true},
        {"vantor-modem --port-file",
         [](const ScratchFolder&, const std::string& t) {
             return LaunchSetup{{VANTOR_MODEM, "--port", "0", "--port-file", t}};
         },
         true},
        {"built-in modem summary", built_in("summary")},
        {"built-in modem flash-out", built_in("flash-out")},
    };
}

// How the target stands before the run, and what must hold after it.
struct TargetCase {
    const char* name;
    std::function<void(const ScratchFolder&, const std::string& target)> arrange;
    std::function<void(const ScratchFolder&, const std::string& target)> check;
};

std::vector<TargetCase> target_cases() {
    return {
        {"a device node",
         [](const ScratchFolder&, const std::string& t) {
             // A twin of /dev/null (character device 1,3), made here.
             ASSERT_EQ(mknod(t.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
         },
         [](const ScratchFolder&, const std::string& t) {
             struct stat st;
             ASSERT_EQ(lstat(t.c_str(), &st), 0);
             EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
             EXPECT_EQ(st.st_rdev, makedev(1, 3));
         }},
        {"a symbolic link to a file",
         [](const ScratchFolder& s, const std::string& t) {
             write_whole(s.file("real"), "old");
             fs::create_symlink("real", t);
         },
         [](const ScratchFolder& s, const std::string& t) {
             EXPECT_TRUE(fs::is_symlink(t)) << "the link was replaced";
             EXPECT_EQ(fs::read_symlink(t), "real");
             std::string written = read_whole(s.file("real"));
             EXPECT_NE(written, "old") << "the output did not reach the link's file";
             EXPECT_FALSE(written.empty());
         }},
        {"links planted on the old temporary names",
         [](const ScratchFolder& s, const std::string& t) {
             write_whole(s.file("victim"), "precious");
             fs::create_symlink(s.file("victim"), t + ".tmp");
             fs::create_symlink(s.file("victim"), t + ".partial");
         },
         [](const ScratchFolder& s, const std::string& t) {
             EXPECT_EQ(read_whole(s.file("victim")), "precious");
             EXPECT_TRUE(fs::is_symlink(t + ".tmp"));
             EXPECT_TRUE(fs::is_symlink(t + ".partial"));
             EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t))) << "the output itself was not written";
         }},
    };
}

TEST(OutputSafety, DevicesLinksAndPlantedNamesSurviveEveryOutput) {
    if (geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    for (const OutputSite& site : output_sites()) {
        for (const TargetCase& target : target_cases()) {
            SCOPED_TRACE(std::string(site.name) + ", " + target.name);
            ScratchFolder scratch;
            generate_firmware(scratch);
            const std::string path = scratch.file("target");
            target.arrange(scratch, path);

            LaunchedProgram run(site.setup(scratch, path));
            if (site.stop_with_sigterm) stop_once_listening(run);
            ASSERT_TRUE(run.wait(60s));
            EXPECT_TRUE(run.exited_with(0)) << run.describe_end() << "\n" << run.err();
            EXPECT_EQ(run.err().find("warning"), std::string::npos) << run.err();
            target.check(scratch, path);
            std::vector<std::string> left = leftovers(scratch.path());
            left.erase(std::remove_if(left.begin(), left.end(),
                                      [](const std::string& n) { return n == "target.tmp" || n == "target.partial"; }),
                       left.end());
            EXPECT_TRUE(left.empty()) << left.front();
        }
    }
}

// ---- a full disk ------------------------------------------------------------

struct FullDiskCase {
    const char* name;
    std::function<LaunchSetup(const ScratchFolder&, const std::string& disk)> setup;
    bool stop_with_sigterm;
    int exit_code;
    std::vector<std::string> messages;  // each failure, reported
};

TEST(OutputSafety, AFullDiskIsReportedAndLeavesTheOldFilesWhole) {
    const FullDiskCase cases[] = {
        {"vantor-modem: a flash and a summary that do not fit fail the run",
         [](const ScratchFolder& s, const std::string& d) {
             return LaunchSetup{{VANTOR_MODEM, "--port", "0", "--port-file", s.file("port"), "--flash-out",
                                 d + "/flash.bin", "--summary", d + "/summary.json"}};
         },
         true, 1, {"cannot write flash image '", "cannot write summary '", "No space left on device"}},
        {"the built-in modem warns of each and the download still counts",
         [](const ScratchFolder& s, const std::string& d) {
             LaunchSetup setup{{VANTOR, "/P"}};
             setup.environment = {{"VANTOR_MODEM", "flash-out=" + d + "/flash.bin,summary=" + d + "/summary.json"}};
             setup.directory = s.path();
             return setup;
         },
         false, 0, {"warning: emulated modem: cannot write flash image '", "warning: emulated modem: cannot write summary '"}},
        {"vantor-fw gen",
         [](const ScratchFolder&, const std::string& d) {
             return LaunchSetup{{VANTOR_FW, "gen", "--loader-out", d + "/flash.bin", "--code-out", d + "/summary.json"}};
         },
         false, 1, {"cannot write: No space left on device"}},
    };
    for (const FullDiskCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        std::string why;
        if (!scratch.mount_small_disk("disk", 256 * 1024, why)) GTEST_SKIP() << why;
        const std::string disk = scratch.file("disk");
        // The files of an earlier run, then a disk with no room left.
        write_whole(disk + "/flash.bin", "earlier flash");
        write_whole(disk + "/summary.json", "earlier summary");
        fill_disk(disk);
        const auto before = folder_snapshot(disk);

        LaunchedProgram run(c.setup(scratch, disk));
        if (c.stop_with_sigterm) stop_once_listening(run);
        ASSERT_TRUE(run.wait(60s));
        EXPECT_TRUE(run.exited_with(c.exit_code)) << run.describe_end() << "\n" << run.err();
        for (const std::string& message : c.messages) EXPECT_NE(run.err().find(message), std::string::npos) << run.err();
        EXPECT_EQ(folder_snapshot(disk), before) << "a partial or temporary file was left, or an old file changed";
    }
}

}  // namespace

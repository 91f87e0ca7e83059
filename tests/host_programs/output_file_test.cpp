// The output helper itself, in this process: what sits under the names
// of its temporary files, the permissions of what it writes, the links it
// follows, and the targets it writes straight through.  Cases that need a
// second user run a forked child as an unused uid (root only).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "scratch_folder.h"

namespace fs = std::filesystem;
using vantor::common::Durability;

namespace {

// A user no file here belongs to.
constexpr uid_t OTHER_USER = 65534;

// Runs `work` in a forked child as OTHER_USER; its exit code (or -1).
int as_other_user(const std::function<int()>& work) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(OTHER_USER) != 0 || setuid(OTHER_USER) != 0) _exit(125);
        _exit(work());
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The names the helper tries, in order, for as long as the test lasts.
class InjectedNames {
public:
    explicit InjectedNames(std::vector<std::string> names) : names_(std::move(names)) {
        vantor::common::set_temporary_name_source([this] {
            const std::string name = names_[std::min(next_, names_.size() - 1)];
            ++next_;
            return name;
        });
    }
    ~InjectedNames() { vantor::common::set_temporary_name_source({}); }
    size_t tried() const { return next_; }

private:
    std::vector<std::string> names_;
    size_t next_ = 0;
};

mode_t mode_of(const std::string& path) {
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

bool write_file(const std::string& path, const std::string& content, std::string& error) {
    return vantor::common::write_output_file(path, content, Durability::normal, error);
}

// ---- what sits under a temporary name -----------------------------------------

struct PlantedName {
    const char* name;
    // Plants something at `planted` (the first temporary name tried).
    std::function<void(const ScratchFolder&, const std::string& planted)> plant;
};

TEST(OutputFile, WhatSitsUnderATemporaryNameIsNeitherFollowedNorOverwritten) {
    const PlantedName cases[] = {
        {"a file", [](const ScratchFolder&, const std::string& p) { write_whole(p, "planted"); }},
        {"a link to another file",
         [](const ScratchFolder& s, const std::string& p) { fs::create_symlink(s.file("victim"), p); }},
        {"a link that names nothing yet",
         [](const ScratchFolder& s, const std::string& p) { fs::create_symlink(s.file("created"), p); }},
        {"a folder", [](const ScratchFolder&, const std::string& p) { fs::create_directory(p); }},
    };
    for (const PlantedName& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        write_whole(scratch.file("victim"), "precious");
        write_whole(scratch.file("target"), "old");
        c.plant(scratch, scratch.file(".target.first1"));
        auto expected = folder_snapshot(scratch.path());
        expected["target"] = "file:new";

        InjectedNames names({"first1", "second"});
        std::string error;
        EXPECT_TRUE(write_file(scratch.file("target"), "new", error)) << error;
        EXPECT_EQ(names.tried(), 2u);
        EXPECT_EQ(folder_snapshot(scratch.path()), expected);
    }
    {
        SCOPED_TRACE("every name tried is taken");
        ScratchFolder scratch;
        write_whole(scratch.file("target"), "old");
        write_whole(scratch.file(".target.always"), "planted");
        const auto before = folder_snapshot(scratch.path());
        InjectedNames names({"always"});
        std::string error;
        EXPECT_FALSE(write_file(scratch.file("target"), "new", error));
        EXPECT_EQ(error, std::strerror(EEXIST));
        EXPECT_EQ(names.tried(), 100u);
        EXPECT_EQ(folder_snapshot(scratch.path()), before);
    }
}

// ---- permissions ------------------------------------------------------------------

struct PermissionCase {
    const char* name;
    int old_mode;  // -1: no file there before
    uid_t owner;   // of the old file
    mode_t umask_bits;
    mode_t expected;
};

TEST(OutputFile, PermissionsOfTheFileWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "files of another user's need root to make";
    const PermissionCase cases[] = {
        {"a new file, umask 022", -1, 0, 022, 0644},
        {"a new file, umask 077", -1, 0, 077, 0600},
        {"the user's own file keeps its permissions", 0640, 0, 022, 0640},
        {"the user's own file open to all stays so", 0666, 0, 022, 0666},
        {"the user's own set-ID file loses the set-ID bits", 06755, 0, 022, 0755},
        {"another's set-ID file writable by all", 06777, OTHER_USER, 022, 0755},
        {"another's file writable by all, umask 002", 0666, OTHER_USER, 002, 0664},
        {"another's sticky file", 01644, OTHER_USER, 022, 0644},
    };
    for (const PermissionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const std::string target = scratch.file("target");
        if (c.old_mode >= 0) {
            write_whole(target, "old");
            ASSERT_EQ(chown(target.c_str(), c.owner, c.owner), 0);
            ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(c.old_mode)), 0);
        }
        const mode_t saved = umask(c.umask_bits);
        std::string error;
        const bool written = write_file(target, "new", error);
        umask(saved);
        ASSERT_TRUE(written) << error;
        EXPECT_EQ(read_whole(target), "new");
        EXPECT_EQ(mode_of(target), c.expected) << std::oct << mode_of(target);
    }
}

// ---- links ------------------------------------------------------------------------

// The three ways in: a whole file, a stream (a log), and the start-up check.
struct EntryPoint {
    const char* name;
    std::function<bool(const std::string& path, std::string& error)> write;
};

std::vector<EntryPoint> entry_points() {
    return {
        {"write_output_file", [](const std::string& p, std::string& e) { return write_file(p, "new", e); }},
        {"open_output_stream",
         [](const std::string& p, std::string& e) {
             const int fd = vantor::common::open_output_stream(p, e);
             if (fd < 0) return false;
             const bool ok = write(fd, "new", 3) == 3;
             close(fd);
             return ok;
         }},
        {"check_output_path", [](const std::string& p, std::string& e) { return vantor::common::check_output_path(p, e); }},
    };
}

TEST(OutputFile, ALinkThatNamesNothingIsRefusedEverywhere) {
    for (const EntryPoint& entry : entry_points()) {
        SCOPED_TRACE(entry.name);
        ScratchFolder scratch;
        fs::create_symlink(scratch.file("chosen-by-the-link"), scratch.file("target"));
        std::string error;
        EXPECT_FALSE(entry.write(scratch.file("target"), error));
        EXPECT_EQ(error, "it is a symbolic link to '" + scratch.file("chosen-by-the-link") + "', which does not exist");
        EXPECT_FALSE(fs::exists(fs::symlink_status(scratch.file("chosen-by-the-link"))));
    }
}

TEST(OutputFile, AnotherUsersLinkInASharedStickyFolderIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    for (const EntryPoint& entry : entry_points()) {
        SCOPED_TRACE(entry.name);
        ScratchFolder scratch;
        ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
        const std::string shared = scratch.file("shared");
        fs::create_directory(shared);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        write_whole(scratch.file("victim"), "precious");
        // The other user plants a link where this user will write.
        ASSERT_EQ(as_other_user([&] {
                      return symlink(scratch.file("victim").c_str(), (shared + "/planted").c_str()) == 0 ? 0 : 1;
                  }),
                  0);
        std::string error;
        EXPECT_FALSE(entry.write(shared + "/planted", error));
        EXPECT_NE(error.find("another user's symbolic link"), std::string::npos) << error;
        EXPECT_EQ(read_whole(scratch.file("victim")), "precious");
        EXPECT_TRUE(fs::is_symlink(shared + "/planted"));

        // The user's own link there is followed as before.
        fs::create_symlink(scratch.file("victim"), shared + "/own");
        EXPECT_TRUE(entry.write(shared + "/own", error)) << error;
    }
}

// ---- names, folders and targets written straight through ----------------------------

TEST(OutputFile, NamesAsLongAsAFileNameMayBe) {
    for (size_t length : {247u, 248u, 255u}) {
        SCOPED_TRACE(length);
        ScratchFolder scratch;
        const std::string target = scratch.file(std::string(length, 'n'));
        write_whole(target, "old");
        std::string error;
        EXPECT_TRUE(write_file(target, "new", error)) << error;
        EXPECT_EQ(read_whole(target), "new");
        EXPECT_EQ(folder_snapshot(scratch.path()).size(), 1u) << "a temporary file was left";
    }
}

TEST(OutputFile, AFileInAFolderTheUserCannotWriteIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    ScratchFolder scratch;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    const std::string target = scratch.file("target");
    write_whole(target, "an older and longer content");
    ASSERT_EQ(chown(target.c_str(), OTHER_USER, OTHER_USER), 0);
    for (const EntryPoint& entry : entry_points()) {
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(as_other_user([&] {
                      std::string error;
                      return entry.write(target, error) ? 0 : 1;
                  }),
                  0);
    }
    EXPECT_EQ(read_whole(target), "new");
    EXPECT_EQ(folder_snapshot(scratch.path()).size(), 1u);
}

// Runs `work` in a forked child whose standard output is a pipe; what it
// wrote there and its exit code.
std::pair<std::string, int> with_stdout_piped(const std::function<int()>& work) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        _exit(work());
    }
    close(ends[1]);
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<size_t>(n));
    close(ends[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {got, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(OutputFile, StandardOutputAsAPipeAndAFifoWithoutAReader) {
    for (const char* path : {"/dev/stdout", "/proc/self/fd/1"}) {
        SCOPED_TRACE(path);
        auto [got, code] = with_stdout_piped([path] {
            std::string error;
            return write_file(path, "through the pipe\n", error) ? 0 : 1;
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(got, "through the pipe\n");
    }
    ScratchFolder scratch;
    const std::string fifo = scratch.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    vantor::common::OutputFile file;
    EXPECT_FALSE(file.prepare(fifo, "nobody reads this", Durability::normal, error));
    EXPECT_EQ(error, "it is a FIFO that no program is reading");
}

}  // namespace

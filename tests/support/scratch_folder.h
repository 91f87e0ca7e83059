// A test's or a benchmark's own folder under the temporary directory, made
// empty and removed with everything in it (and anything mounted on it by
// mount_small_disk) when the object ends, unless it was kept.
//
// Its lifetime is the caller's choice: a local for one case, a fixture's
// member for one test, a function's static for the whole process (removed
// at exit).  A run whose files are worth a look afterwards (a failed test,
// a setting that asks for them) keeps the folder.
#ifndef VANTOR_TESTS_SUPPORT_SCRATCH_FOLDER_H
#define VANTOR_TESTS_SUPPORT_SCRATCH_FOLDER_H

#include <cstddef>
#include <filesystem>
#include <string>

class ScratchFolder {
public:
    // Makes TMPDIR/<prefix>-XXXXXX; std::system_error when it cannot.
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Leaves the folder in place after this object.
    void keep() { kept_ = true; }
    // keep(), and says on standard error where the files of the run are.
    void keep_for_inspection();
    // Removes the folder now, kept or not.
    void remove();

    // Mounts a tmpfs of `bytes` on the folder `name` (made here).  False
    // with the reason when this machine does not let the process mount.
    bool mount_small_disk(const std::string& name, size_t bytes, std::string& why);

private:
    std::filesystem::path path_;
    std::string mounted_;
    bool kept_ = false;
};

#endif

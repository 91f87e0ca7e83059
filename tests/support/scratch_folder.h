// A test's or a benchmark's own folder under the temporary directory,
// removed with everything in it (and anything mounted on it) when the
// object ends, unless it was kept; and what a test needs to compare a
// folder before and after a run.
//
// Its lifetime is the caller's: a local for one case, a fixture's member
// for one test, a function's static for the whole process (removed at
// exit).  A run whose files are worth a look afterwards (a failed test, a
// setting that asks for them) keeps its folder.
#ifndef VANTOR_TESTS_SUPPORT_SCRATCH_FOLDER_H
#define VANTOR_TESTS_SUPPORT_SCRATCH_FOLDER_H

#include <map>
#include <string>

class ScratchFolder {
public:
    // Makes TMPDIR/<prefix>-XXXXXX; std::system_error when it cannot.
    explicit ScratchFolder(const std::string& prefix = "vantor-test");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Leaves the folder in place after this object.
    void keep() { kept_ = true; }
    // keep(), and says on standard error where the files of the run are.
    void keep_for_inspection();
    // Removes the folder now, kept or not.
    void remove();

    // Mounts a tmpfs of `bytes` on the folder `name` (made here).  False
    // with the reason when this machine does not let the test mount.
    bool mount_small_disk(const std::string& name, size_t bytes, std::string& why);

private:
    std::string path_;
    std::string mounted_;
    bool kept_ = false;
};

// Every entry below `folder`: its kind and content ("file:BYTES",
// "link:TARGET", "dir", "char:MAJOR,MINOR", ...), by path relative to it.
std::map<std::string, std::string> folder_snapshot(const std::string& folder);

// A file's whole content (empty when it cannot be read), and a file made
// or replaced with `content` (std::system_error when it cannot be written).
std::string read_whole(const std::string& path);
void write_whole(const std::string& path, const std::string& content);

// Fills the file system of `folder` until no byte more fits.
void fill_disk(const std::string& folder);

#endif

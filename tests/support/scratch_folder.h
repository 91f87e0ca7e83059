// A scratch folder of one test, removed with everything in it (and
// anything mounted on it) when the test ends; and what a test needs to
// compare a folder before and after a run.
#ifndef VANTOR_TESTS_SUPPORT_SCRATCH_FOLDER_H
#define VANTOR_TESTS_SUPPORT_SCRATCH_FOLDER_H

#include <map>
#include <string>

class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Mounts a tmpfs of `bytes` on the folder `name` (made here).  False
    // with the reason when this machine does not let the test mount.
    bool mount_small_disk(const std::string& name, size_t bytes, std::string& why);

private:
    std::string path_;
    std::string mounted_;
};

// Every entry below `folder`: its kind and content ("file:BYTES",
// "link:TARGET", "dir", "char:MAJOR,MINOR", ...), by path relative to it.
std::map<std::string, std::string> folder_snapshot(const std::string& folder);

std::string read_whole(const std::string& path);
void write_whole(const std::string& path, const std::string& content);

// Fills the file system of `folder` until no byte more fits.
void fill_disk(const std::string& folder);

#endif

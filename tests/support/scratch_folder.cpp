#include "scratch_folder.h"

#include <stdlib.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "cannot make the scratch folder " + pattern);
    }
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    if (!kept_) remove();
}

void ScratchFolder::keep_for_inspection() {
    keep();
    std::cerr << "files of the run kept in " << path_ << "\n";
}

void ScratchFolder::remove() {
    // A mount left on it would keep remove_all from emptying it.
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    mounted_.clear();
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

bool ScratchFolder::mount_small_disk(const std::string& name, size_t bytes, std::string& why) {
    const std::string where = file(name);
    fs::create_directories(where);
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why = std::string("cannot mount a small tmpfs here (") + std::strerror(errno) +
              "); the full-disk cases need root and a machine that allows mounts";
        return false;
    }
    mounted_ = where;
    return true;
}

#include "scratch_folder.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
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
    std::cerr << "files of the run kept in " << fs::path(path_) << "\n";
}

void ScratchFolder::remove() {
    // What is mounted on it would keep remove_all from emptying it.
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
    mounted_.clear();
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

bool ScratchFolder::mount_small_disk(const std::string& name, size_t bytes, std::string& why) {
    std::string where = file(name);
    fs::create_directories(where);
    std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why = std::string("cannot mount a small tmpfs here (") + std::strerror(errno) +
              "); the full-disk cases need root and a machine that allows mounts";
        return false;
    }
    mounted_ = where;
    return true;
}

std::map<std::string, std::string> folder_snapshot(const std::string& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(entry.path(), folder).string();
        struct stat st;
        if (lstat(entry.path().c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) entries[name] = "link:" + fs::read_symlink(entry.path()).string();
        else if (S_ISDIR(st.st_mode)) entries[name] = "dir";
        else if (S_ISREG(st.st_mode)) entries[name] = "file:" + read_whole(entry.path());
        else if (S_ISCHR(st.st_mode))
            entries[name] = "char:" + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
        else entries[name] = "other";
    }
    return entries;
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_whole(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::system_error(errno, std::generic_category(), "writing " + path);
}

void fill_disk(const std::string& folder) {
    int fd = open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("cannot make the filler file");
    char block[4096];
    std::memset(block, 0x55, sizeof block);
    size_t size = sizeof block;
    // Big writes first, then smaller ones down to a byte, so nothing fits.
    while (size > 0) {
        if (write(fd, block, size) < 0) size /= 2;
    }
    close(fd);
}

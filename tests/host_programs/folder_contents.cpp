#include "folder_contents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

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
    std::ofstream(path, std::ios::binary) << content;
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

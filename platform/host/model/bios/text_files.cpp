#include "bios/text_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <strings.h>

#include "devices/model_notice.h"

namespace vantor::pc {

namespace {

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;
constexpr uint8_t CTRL_Z = 0x1A;
// DOS reads a file a sector at a time.
constexpr size_t READ_CHUNK = 512;

struct OpenFile {
    int fd = -1;
    uint8_t buffer[READ_CHUNK];
    size_t start = 0;
    size_t end = 0;
    bool at_end = false;  // end of file, Ctrl-Z or a read error
};

struct Files {
    std::string directory;
    std::array<OpenFile, TEXT_MAX_OPEN> open;
};
Files files;

std::string directory_prefix() {
    if (files.directory.empty()) return "";
    if (files.directory.back() == '/') return files.directory;
    return files.directory + "/";
}

bool is_regular_file(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

OpenFile* file_of(int16_t handle) {
    const int index = handle - TEXT_FIRST_HANDLE;
    if (index < 0 || index >= static_cast<int>(TEXT_MAX_OPEN)) return nullptr;
    OpenFile& file = files.open[static_cast<size_t>(index)];
    return file.fd >= 0 ? &file : nullptr;
}

// Refills the buffer; false at the end of the file or on an error.
bool fill(OpenFile& file) {
    if (file.at_end) return false;
    if (file.start < file.end) return true;
    for (;;) {
        ssize_t got = read(file.fd, file.buffer, sizeof file.buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            file.at_end = true;
            return false;
        }
        file.start = 0;
        file.end = static_cast<size_t>(got);
        return true;
    }
}

// The next byte without taking it, or -1 at the end.
int peek(OpenFile& file) {
    if (!fill(file)) return -1;
    const uint8_t byte = file.buffer[file.start];
    if (byte == CTRL_Z) {
        file.at_end = true;
        return -1;
    }
    return byte;
}

void take(OpenFile& file) { ++file.start; }

// A file the program asked for that is there but cannot be read is no
// file to DOS either; the host says why, so that it is not missed.
void warn_unreadable(const std::string& name, const std::string& why) {
    model_notice("warning: " + name + " cannot be read (" + why + "); the program skips it");
}

// Why `path` is there but is no file the program could read, or "" when it
// is missing (or is a regular file).
std::string not_a_file(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return "";
    if (S_ISDIR(info.st_mode)) return "it is a directory";
    if (S_ISFIFO(info.st_mode)) return "it is a FIFO, not a file";
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
    return "";
}

}  // namespace

void text_files_reset() {
    for (int16_t handle = TEXT_FIRST_HANDLE; handle < TEXT_FIRST_HANDLE + static_cast<int16_t>(TEXT_MAX_OPEN); ++handle) {
        text_file_close(handle);
    }
    files.directory.clear();
}

void text_files_set_directory(std::string directory) { files.directory = std::move(directory); }

const std::string& text_files_directory() { return files.directory; }

std::string text_files_resolve(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return "";
    const std::string exact = directory_prefix() + name;
    if (is_regular_file(exact)) return exact;
    DIR* dir = opendir(files.directory.empty() ? "." : files.directory.c_str());
    if (dir == nullptr) return "";
    std::string found;
    int matches = 0;
    while (dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, name.c_str()) != 0) continue;
        const std::string path = directory_prefix() + entry->d_name;
        if (!is_regular_file(path)) continue;
        found = path;
        ++matches;
    }
    closedir(dir);
    return matches == 1 ? found : "";
}

int16_t text_file_open(const char* name) {
    if (name == nullptr) return -1;
    size_t slot = 0;
    while (slot < TEXT_MAX_OPEN && files.open[slot].fd >= 0) ++slot;
    if (slot == TEXT_MAX_OPEN) return -1;  // DOS: too many open files
    const std::string path = text_files_resolve(name);
    if (path.empty()) {
        const std::string why = not_a_file(directory_prefix() + name);
        if (!why.empty()) warn_unreadable(name, why);
        return -1;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        warn_unreadable(name, std::strerror(errno));
        return -1;
    }
    // Regular files ignore O_NONBLOCK; it only kept the open from waiting
    // on something swapped in since the check.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    OpenFile& file = files.open[slot];
    file = OpenFile{};
    file.fd = fd;
    return static_cast<int16_t>(TEXT_FIRST_HANDLE + slot);
}

int16_t text_file_read_line(int16_t handle, char* buffer, uint16_t size) {
    if (buffer != nullptr && size >= 1) buffer[0] = '\0';
    OpenFile* file = file_of(handle);
    if (file == nullptr || buffer == nullptr || size < 2) return 0;
    // The count comes back as an int16_t, so a line never goes beyond its
    // range whatever the buffer's size.
    const uint16_t limit = std::min<uint16_t>(static_cast<uint16_t>(size - 1), INT16_MAX);
    uint16_t stored = 0;
    while (stored < limit) {
        int byte = peek(*file);
        if (byte < 0) break;
        take(*file);
        if (byte == CR && peek(*file) == LF) {
            take(*file);
            byte = LF;
        }
        buffer[stored++] = static_cast<char>(byte);
        if (byte == LF) break;
    }
    buffer[stored] = '\0';
    return static_cast<int16_t>(stored);
}

void text_file_close(int16_t handle) {
    OpenFile* file = file_of(handle);
    if (file == nullptr) return;
    close(file->fd);
    file->fd = -1;
}

unsigned text_files_open_count() {
    unsigned count = 0;
    for (const auto& file : files.open) count += file.fd >= 0 ? 1 : 0;
    return count;
}

}  // namespace vantor::pc

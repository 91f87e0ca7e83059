#include "common/output_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace vantor::common {

namespace {

// Unique names are tried until one is free; this many taken names in a row
// means something is wrong with the folder, not bad luck.
constexpr int TEMPORARY_NAME_TRIES = 100;
constexpr size_t TEMPORARY_SUFFIX_LENGTH = 6;
constexpr mode_t NEW_FILE_MODE = 0666;  // less the umask, as any new file

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string random_suffix() {
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[TEMPORARY_SUFFIX_LENGTH];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No entropy yet (early boot): the process and the clock still
        // make a name that O_EXCL checks anyway.
        static unsigned counter = 0;
        unsigned long state = static_cast<unsigned long>(getpid()) * 7919u + static_cast<unsigned long>(time(nullptr)) +
                             ++counter * 104729u;
        for (unsigned char& b : bytes) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            b = static_cast<unsigned char>(state >> 33);
        }
    }
    std::string suffix;
    for (unsigned char b : bytes) suffix += LETTERS[b % (sizeof LETTERS - 1)];
    return suffix;
}

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Flushes a folder's entries (the rename) to the disk.  A file system
// that cannot sync a folder says so with EINVAL; there is nothing more to
// do there.
bool sync_folder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

}  // namespace

OutputFile::~OutputFile() { abandon(); }

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        abandon();
        path_ = std::move(other.path_);
        target_ = std::move(other.target_);
        temporary_ = std::move(other.temporary_);
        content_ = std::move(other.content_);
        device_ = other.device_;
        prepared_ = other.prepared_;
        durability_ = other.durability_;
        other.temporary_.clear();
        other.prepared_ = false;
    }
    return *this;
}

void OutputFile::abandon() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    prepared_ = false;
}

bool OutputFile::prepare(const std::string& path, std::string_view content, Durability durability,
                         std::string& error) {
    abandon();
    path_ = path;
    target_ = path;
    device_ = false;
    durability_ = durability;
    content_.clear();
    if (path.empty()) {
        error = "the file name is empty";
        return false;
    }

    struct stat st;
    bool exists = ::lstat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) {
        error = std::strerror(errno);
        return false;
    }
    if (exists && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) {
            int why = errno;
            char named[PATH_MAX] = {};
            ssize_t length = ::readlink(path.c_str(), named, sizeof named - 1);
            if (why == ENOENT && length > 0) {
                error = "it is a symbolic link to '" + std::string(named, static_cast<size_t>(length)) +
                        "', which does not exist";
            } else {
                error = std::strerror(why);
            }
            return false;
        }
        target_ = resolved;
        if (::stat(target_.c_str(), &st) != 0) {
            error = std::strerror(errno);
            return false;
        }
    }
    if (exists && S_ISDIR(st.st_mode)) {
        error = "it is a directory";
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, FIFO or socket: written straight through at commit.
        device_ = true;
        content_.assign(content);
        prepared_ = true;
        return true;
    }

    const std::string base = folder_of(target_) + "/." + name_of(target_) + ".";
    int fd = -1;
    for (int tries = 0; tries < TEMPORARY_NAME_TRIES && fd < 0; ++tries) {
        temporary_ = base + random_suffix();
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NEW_FILE_MODE);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        int why = errno;
        temporary_.clear();
        error = std::strerror(why);
        return false;
    }
    // A replaced file keeps its permissions.
    bool ok = !exists || ::fchmod(fd, st.st_mode & 07777) == 0;
    ok = ok && write_all(fd, content);
    ok = ok && (durability != Durability::synced || ::fsync(fd) == 0);
    int why = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        why = errno;
    }
    if (!ok) {
        abandon();
        error = std::strerror(why);
        return false;
    }
    prepared_ = true;
    return true;
}

bool OutputFile::commit(std::string& error) {
    if (!prepared_) {
        error = "nothing was prepared";
        return false;
    }
    prepared_ = false;
    if (device_) {
        int fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        bool ok = fd >= 0 && write_all(fd, content_);
        int why = errno;
        if (fd >= 0 && ::close(fd) != 0 && ok) {
            ok = false;
            why = errno;
        }
        content_.clear();
        if (!ok) error = std::strerror(why);
        return ok;
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        int why = errno;
        abandon();
        error = std::strerror(why);
        return false;
    }
    temporary_.clear();
    if (durability_ == Durability::synced && !sync_folder(folder_of(target_))) {
        error = std::string("the folder cannot be synced: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool write_output_file(const std::string& path, std::string_view content, Durability durability,
                       std::string& error) {
    OutputFile file;
    return file.prepare(path, content, durability, error) && file.commit(error);
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace vantor::common

#include "common/output_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

namespace vantor::common {

namespace {

// Unique names are tried until one is free; this many taken names in a row
// means something is wrong with the folder, not bad luck.
constexpr int TEMPORARY_NAME_TRIES = 100;
constexpr size_t TEMPORARY_SUFFIX_LENGTH = 6;
// The two dots of ".NAME.XXXXXX" and its suffix.
constexpr size_t TEMPORARY_NAME_EXTRA = 2 + TEMPORARY_SUFFIX_LENGTH;
constexpr mode_t NEW_FILE_MODE = 0666;  // less the umask, as any new file
constexpr mode_t PERMISSION_BITS = 0777;
constexpr mode_t OTHERS_WRITE = S_IWGRP | S_IWOTH;

std::function<std::string()>& temporary_name_source() {
    static std::function<std::string()> source;
    return source;
}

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

std::string next_suffix() {
    const auto& source = temporary_name_source();
    return source ? source() : random_suffix();
}

// Writes everything; a descriptor that cannot take more now is waited for.
// A signal that arrives meanwhile ends the wait (EINTR), so a reader that
// never reads cannot hold the program past a stopping signal.
bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0) return false;
            continue;
        }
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

mode_t current_umask() {
    // Read, not set and reset, so no file another thread makes meanwhile
    // is made with a mask of 0.
    FILE* status = std::fopen("/proc/self/status", "re");
    if (status != nullptr) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status) != nullptr)
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found) return static_cast<mode_t>(mask);
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// The permissions a file replacing `old` gets: never the set-ID bits,
// which would make new content run with someone's rights; and when the old
// file was another's, no write permission for the group or others beyond
// what the user's umask gives their own files.
mode_t replaced_mode(const struct stat& old) {
    mode_t mode = old.st_mode & PERMISSION_BITS;
    if (old.st_uid != ::geteuid()) mode &= ~(current_umask() & OTHERS_WRITE);
    return mode;
}

// The system's rule for links in a sticky folder that everyone may write
// (/tmp): such a link is followed only when it is the follower's own or
// the folder owner's.  The system applies it when its protection is on;
// it is applied here as well, so it holds where that is off.
bool shared_folder_link(const std::string& path, const struct stat& link, std::string& error) {
    struct stat folder;
    if (::stat(folder_of(path).c_str(), &folder) != 0) return false;
    if ((folder.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return false;
    if (link.st_uid == ::geteuid() || link.st_uid == folder.st_uid) return false;
    error = "it is another user's symbolic link in a folder everyone may write to (sticky), "
            "which is not followed";
    return true;
}

enum class TargetKind { missing, regular, direct };

// What a path names, a link followed by the system.  `followed` is an
// O_PATH descriptor of what a link led to, so the very file found is the
// one opened later, however the link changes meanwhile.
struct Target {
    TargetKind kind = TargetKind::missing;
    std::string path;  // the file itself: a link's target
    struct stat st {};
    int followed = -1;

    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target() {
        if (followed >= 0) ::close(followed);
    }

    // Opens the file found, with `flags`.
    int open(int flags) const {
        if (followed >= 0) {
            const std::string self = "/proc/self/fd/" + std::to_string(followed);
            int fd = ::open(self.c_str(), flags);
            if (fd >= 0 || errno != ENOENT) return fd;
        }
        return ::open(path.c_str(), flags | O_NOFOLLOW);
    }
};

std::string link_text(const std::string& path) {
    char named[PATH_MAX] = {};
    ssize_t length = ::readlink(path.c_str(), named, sizeof named - 1);
    return length > 0 ? std::string(named, static_cast<size_t>(length)) : std::string();
}

// The name the followed file has now, as the system knows it.
bool name_of_followed(const std::string& path, int followed, std::string& name, std::string& error) {
    const std::string self = "/proc/self/fd/" + std::to_string(followed);
    name = link_text(self);
    if (name.empty() || name.front() != '/') {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr) {
            error = std::strerror(errno);
            return false;
        }
        name = resolved;
    }
    struct stat there, found;
    if (::lstat(name.c_str(), &there) != 0 || ::fstat(followed, &found) != 0 || there.st_dev != found.st_dev ||
        there.st_ino != found.st_ino) {
        error = "the file the link leads to was moved while it was being opened";
        return false;
    }
    return true;
}

bool find_target(const std::string& path, Target& target, std::string& error) {
    if (path.empty()) {
        error = "the file name is empty";
        return false;
    }
    target.path = path;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            error = std::strerror(errno);
            return false;
        }
        target.kind = TargetKind::missing;
        return true;
    }
    if (S_ISLNK(st.st_mode)) {
        if (shared_folder_link(path, st, error)) return false;
        target.followed = ::open(path.c_str(), O_PATH | O_CLOEXEC);
        if (target.followed < 0) {
            const int why = errno;
            const std::string named = link_text(path);
            if (why == ENOENT && !named.empty()) {
                error = "it is a symbolic link to '" + named + "', which does not exist";
            } else {
                error = std::strerror(why);
            }
            return false;
        }
        if (::fstat(target.followed, &st) != 0) {
            error = std::strerror(errno);
            return false;
        }
        if (S_ISREG(st.st_mode) && !name_of_followed(path, target.followed, target.path, error)) return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "it is a directory";
        return false;
    }
    target.st = st;
    target.kind = S_ISREG(st.st_mode) ? TargetKind::regular : TargetKind::direct;
    return true;
}

// A device, FIFO or socket opened for writing, on a description of its
// own (non-blocking, so a FIFO without a reader is found now).
int open_direct(const Target& target, std::string& error) {
    const int fd = target.open(O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno == ENXIO && S_ISFIFO(target.st.st_mode)) {
        error = "it is a FIFO that no program is reading";
    } else {
        error = std::strerror(errno);
    }
    return -1;
}

// A file written over in place keeps its owner; new content never keeps
// set-ID bits.  Best effort: someone else's file may refuse the change, and
// the system then drops the bits itself on the write.
void drop_set_id_bits(int fd, const struct stat& st) {
    if (st.st_mode & (S_ISUID | S_ISGID)) (void)::fchmod(fd, st.st_mode & PERMISSION_BITS);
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
        direct_fd_ = other.direct_fd_;
        truncate_ = other.truncate_;
        prepared_ = other.prepared_;
        durability_ = other.durability_;
        other.temporary_.clear();
        other.direct_fd_ = -1;
        other.prepared_ = false;
    }
    return *this;
}

void OutputFile::abandon() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    if (direct_fd_ >= 0) ::close(direct_fd_);
    direct_fd_ = -1;
    prepared_ = false;
}

bool OutputFile::prepare(const std::string& path, std::string_view content, Durability durability,
                         std::string& error) {
    abandon();
    path_ = path;
    target_ = path;
    truncate_ = false;
    durability_ = durability;
    content_.clear();

    Target target;
    if (!find_target(path, target, error)) return false;
    target_ = target.path;
    if (target.kind == TargetKind::direct) {
        direct_fd_ = open_direct(target, error);
        if (direct_fd_ < 0) return false;
        content_.assign(content);
        prepared_ = true;
        return true;
    }
    const bool exists = target.kind == TargetKind::regular;

    // ".NAME.XXXXXX" with NAME cut short where the whole would not fit.
    std::string name = name_of(target_);
    if (name.size() > NAME_MAX - TEMPORARY_NAME_EXTRA) name.resize(NAME_MAX - TEMPORARY_NAME_EXTRA);
    const std::string base = folder_of(target_) + "/." + name + ".";
    int fd = -1;
    for (int tries = 0; tries < TEMPORARY_NAME_TRIES && fd < 0; ++tries) {
        temporary_ = base + next_suffix();
        fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NEW_FILE_MODE);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        int why = errno;
        temporary_.clear();
        if (exists && (why == EACCES || why == EPERM)) {
            // No room for a temporary beside the file: the file itself,
            // when it may be written, is written in place at commit.
            direct_fd_ = target.open(O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (direct_fd_ >= 0) {
                drop_set_id_bits(direct_fd_, target.st);
                truncate_ = true;
                content_.assign(content);
                prepared_ = true;
                return true;
            }
        }
        error = std::strerror(why);
        return false;
    }
    bool ok = !exists || ::fchmod(fd, replaced_mode(target.st)) == 0;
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
    if (direct_fd_ >= 0) {
        bool ok = !truncate_ || ::ftruncate(direct_fd_, 0) == 0;
        ok = ok && write_all(direct_fd_, content_);
        ok = ok && (!truncate_ || durability_ != Durability::synced || ::fsync(direct_fd_) == 0);
        int why = errno;
        if (::close(direct_fd_) != 0 && ok) {
            ok = false;
            why = errno;
        }
        direct_fd_ = -1;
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

int open_output_stream(const std::string& path, std::string& error) {
    Target target;
    if (!find_target(path, target, error)) return -1;
    int fd = -1;
    switch (target.kind) {
    case TargetKind::direct:
        fd = open_direct(target, error);
        // Found open; from here a slow reader is waited for, as any writer
        // of a stream waits.
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return fd;
    case TargetKind::regular:
        fd = target.open(O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) drop_set_id_bits(fd, target.st);
        break;
    case TargetKind::missing:
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, NEW_FILE_MODE);
        break;
    }
    if (fd < 0) error = std::strerror(errno);
    return fd;
}

bool check_output_path(const std::string& path, std::string& error) {
    Target target;
    if (!find_target(path, target, error)) return false;
    if (target.kind == TargetKind::direct) return true;
    const std::string folder = folder_of(target.path);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
    const int why = errno;
    // Written in place when the folder cannot take a temporary file.
    if (target.kind == TargetKind::regular && ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) == 0)
        return true;
    error = "cannot write in " + folder + " (" + std::strerror(why) + ")";
    return false;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void set_temporary_name_source(std::function<std::string()> source) {
    temporary_name_source() = std::move(source);
}

}  // namespace vantor::common

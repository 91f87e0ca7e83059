// Writing an output file without losing or clobbering anything.
//
// A regular file (or a name that does not exist yet) is written to a
// temporary file beside it and renamed over it only once every byte is
// down, so a reader sees the old file or the new one, never half of one,
// and a failure leaves the old file as it was.  The temporary name is
// unique (".NAME.XXXXXX", NAME shortened when the whole would be longer
// than a file name may be), created with O_EXCL and O_NOFOLLOW, so a file
// or a link planted under any name is never followed or overwritten, and
// it is removed on every failure.  A file that replaces another's gets
// the old one's permissions less the set-user-ID and set-group-ID bits,
// and less any write permission for the group or others that the user's
// umask would not give a file of their own; a file of the user's own
// keeps its permissions less the set-ID bits.
//
// Other targets are taken as the user named them:
//   - a device node, a FIFO or a socket is written straight through (a
//     rename would replace /dev/null or /dev/stdout with a plain file).  It
//     is opened when the output is prepared, so a device that cannot be
//     opened fails before anything is committed; a FIFO that no program
//     reads is refused rather than waited for;
//   - a symbolic link is followed by the system, which applies its own
//     protections (in a sticky world-writable folder such as /tmp, a link
//     of another user's is not followed), and the file it leads to is
//     replaced as above with the link left in place.  The same rule is
//     applied here too, so it holds where the system's protection is off.
//     A link that names nothing is refused rather than made to create a
//     file at a place the link chose;
//   - a directory is refused;
//   - a writable file in a folder the user cannot write is written in
//     place (truncated, then written), since no temporary file can be put
//     beside it.
//
// With Durability::synced the file and then its folder are flushed to the
// disk (fsync) before the call returns, so a power cut leaves the old or
// the new content.
#ifndef VANTOR_COMMON_OUTPUT_FILE_H
#define VANTOR_COMMON_OUTPUT_FILE_H

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vantor::common {

enum class Durability { normal, synced };

// An output staged for writing: prepare() writes the whole content to the
// temporary file (or opens the device it goes to); commit() puts it in
// place.  An output that is never committed leaves no trace: its
// temporary file is removed when the object goes.  Several outputs of one
// command are all prepared before any is committed, so a failure while
// writing them leaves every old file as it was.
class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False with the reason ("No space left on device", "it is a
    // directory") when the target cannot take the output.
    bool prepare(const std::string& path, std::string_view content, Durability durability,
                 std::string& error);
    bool commit(std::string& error);
    // Removes the temporary file now (also done by the destructor).
    void abandon();

    const std::string& path() const { return path_; }
    // Written straight through at commit (a device, a FIFO, or a file
    // written in place): such a commit cannot be undone by a later one.
    bool written_in_place() const { return direct_fd_ >= 0; }

private:
    std::string path_;        // as the caller named it
    std::string target_;      // the file replaced (a link's target)
    std::string temporary_;   // empty for a device or once committed
    std::string content_;     // kept only for a direct write, written at commit
    int direct_fd_ = -1;      // a device or a file written in place
    bool truncate_ = false;   // the direct write replaces a file's content
    bool prepared_ = false;
    Durability durability_ = Durability::normal;
};

// prepare() and commit() in one.
bool write_output_file(const std::string& path, std::string_view content, Durability durability,
                       std::string& error);

// An output written as it goes (a log): the descriptor of `path` opened
// for writing under the same rules (links followed by the system, one
// that names nothing refused, a directory refused, a FIFO with no reader
// refused); a file is truncated in place.  -1 with the reason on failure.
int open_output_stream(const std::string& path, std::string& error);

// Whether an output could be written at `path` now, by the rules above,
// without writing anything: for a program that writes its files only at
// the end, so that a typo is found at the start.
bool check_output_path(const std::string& path, std::string& error);

// Whether two paths name the same file (both exist and are one inode).
bool same_file(const std::string& a, const std::string& b);

// For tests: where the random part of temporary names comes from, so a
// test can plant files under the names that will be tried.  An empty
// function puts the random source back.
void set_temporary_name_source(std::function<std::string()> source);

}  // namespace vantor::common

#endif

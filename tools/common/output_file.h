// Writing an output file without losing or clobbering anything.
//
// A regular file (or a name that does not exist yet) is written to a
// temporary file beside it and renamed over it only once every byte is
// down, so a reader sees the old file or the new one, never half of one,
// and a failure leaves the old file as it was.  The temporary name is
// unique (".NAME.XXXXXX"), created with O_EXCL and O_NOFOLLOW, so a file or
// a link planted under any name is never followed or overwritten, and it is
// removed on every failure.
//
// Other targets are taken as the user named them:
//   - a device node, a FIFO or a socket is written straight through (a
//     rename would replace /dev/null or /dev/stdout with a plain file);
//   - a symbolic link is followed to the file it names, which is replaced
//     as above with the link left in place: the user pointed the link
//     there, and writing through is what a shell's redirection does.  A
//     link that names nothing is refused rather than made to create a file
//     at a place the link chose;
//   - a directory is refused.
//
// With Durability::synced the file and then its folder are flushed to the
// disk (fsync) before the call returns, so a power cut leaves the old or
// the new content.
#ifndef VANTOR_COMMON_OUTPUT_FILE_H
#define VANTOR_COMMON_OUTPUT_FILE_H

#include <cstdint>
#include <string>
#include <string_view>

namespace vantor::common {

enum class Durability { normal, synced };

// An output staged for writing: prepare() writes the whole content to the
// temporary file (or checks that a device can be opened); commit() puts it
// in place.  An output that is never committed leaves no trace: its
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

private:
    std::string path_;        // as the caller named it
    std::string target_;      // the file replaced (a link's target)
    std::string temporary_;   // empty for a device or once committed
    std::string content_;     // kept only for a device, written at commit
    bool device_ = false;
    bool prepared_ = false;
    Durability durability_ = Durability::normal;
};

// prepare() and commit() in one.
bool write_output_file(const std::string& path, std::string_view content, Durability durability,
                       std::string& error);

// Whether two paths name the same file (both exist and are one inode).
bool same_file(const std::string& a, const std::string& b);

}  // namespace vantor::common

#endif

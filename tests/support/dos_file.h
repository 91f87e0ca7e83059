// A file a DOS program finds beside it on an emulated PC (DOSBox's mounted
// drive, the stand's disk).
#ifndef VANTOR_TESTS_SUPPORT_DOS_FILE_H
#define VANTOR_TESTS_SUPPORT_DOS_FILE_H

#include <filesystem>
#include <string>

namespace support {

struct DosFile {
    std::string name;      // 8.3 name, e.g. "JOX.CFG"
    std::string contents;  // bytes, written as they are
};

// The name a host file goes under on the PC: its file name in capitals,
// as DOS's directory keeps it.
inline std::string dos_name(const std::filesystem::path& host_file) {
    std::string name = host_file.filename().string();
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

}  // namespace support

#endif

// A file a DOS program finds beside it on an emulated PC (DOSBox's mounted
// drive, the stand's disk).
#ifndef VANTOR_TESTS_SUPPORT_DOS_FILE_H
#define VANTOR_TESTS_SUPPORT_DOS_FILE_H

#include <string>

namespace support {

struct DosFile {
    std::string name;      // 8.3 name, e.g. "JOX.CFG"
    std::string contents;  // bytes, written as they are
};

}  // namespace support

#endif

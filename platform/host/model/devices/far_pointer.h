// A real-mode far pointer as the model holds it: vector k occupies the four
// bytes at 4*k, offset word first, segment word second, so read as one
// little-endian 32-bit word the offset is the low half and the segment the
// high half.  The same layout as the program's own far pointers, so a value
// passes between the two unchanged.
#ifndef VANTOR_HOST_FAR_POINTER_H
#define VANTOR_HOST_FAR_POINTER_H

#include <cstdint>

namespace vantor::pc {

using FarPointer = uint32_t;

}  // namespace vantor::pc

#endif

// Standard input, output and error that the caller left closed.
//
// A program started with one of descriptors 0 to 2 closed hands that
// number to the first file it opens: a serial line or a socket opened
// first would then receive what the program prints (or be read as its
// keys).  Opening /dev/null on each closed one before anything else is
// opened keeps every later file off them.
#ifndef VANTOR_COMMON_STANDARD_DESCRIPTORS_H
#define VANTOR_COMMON_STANDARD_DESCRIPTORS_H

namespace vantor::common {

// Call first thing in main.  False when /dev/null cannot be opened (the
// program should end: it cannot tell its output from its files).
bool open_closed_standard_descriptors();

}  // namespace vantor::common

#endif

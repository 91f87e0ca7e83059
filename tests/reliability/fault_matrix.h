// The table of faults: every fault the emulated modem can commit, at every
// point of a download where it can commit it, each with the exit code
// that the protocol prescribes for it.
//
// The expected exit code of a row is worked out from the protocol's rules
// and the line's physics, not from watching the program, and written out
// as a literal: nothing is taken from the program's own tables, so that a
// change there makes rows fail.
//  - a byte the modem sends at a wrong rate reaches the PC as the receiver
//    would sample it (worked out by hand at each row), and that byte is
//    then judged like any other;
//  - a byte lost or bit-flipped inside an image is judged by parsing the
//    stream as the modem receives it: the first record whose checksum fails
//    is reported as a bad line checksum, a stream that ends inside a record
//    leaves the modem waiting until its inter-gap time-out.
#ifndef VANTOR_TESTS_RELIABILITY_FAULT_MATRIX_H
#define VANTOR_TESTS_RELIABILITY_FAULT_MATRIX_H

#include <cstdint>
#include <string>
#include <vector>

// The rows run in a build under the sanitizers (see fault_matrix_rows).
#ifdef RELIABILITY_SANITIZED
constexpr bool FAULT_MATRIX_SAMPLED = true;
#else
constexpr bool FAULT_MATRIX_SAMPLED = false;
#endif

struct FaultRow {
    std::string section;  // "loader.wakeup", "code.stream@3", "config", ...
    std::string fault;    // as the modem's fault= option takes it
    // The exit codes the protocol allows for this fault (nearly always
    // one); 0 means the fault does no harm.
    std::vector<int> exit_codes;
    std::string reason;   // why, in a few words
    bool with_config = false;  // the run has a jox.cfg to replay
};

// Points at which a stream fault is tried: ten, spread evenly over an
// image of `length` bytes (the middle of each tenth).
std::vector<size_t> stream_points(size_t length);

// Every row, grouped by section in protocol order.  In a build under the
// sanitizers, where a whole run takes some fifty times longer, one row for
// each kind of fault at each step of each phase (stream faults at the
// middle point of the image): every code path of the table, each once.
const std::vector<FaultRow>& fault_matrix_rows();
// The sections in order.
std::vector<std::string> fault_matrix_sections();

// The jox.cfg replayed in the rows that have one.
extern const char FAULT_MATRIX_CONFIG[];

// How the PC reads a stream with one byte lost (or flipped by `mask`) at
// `index`: the exit code of the report the modem sends.  For a damaged
// stream whose every record still adds up (the damage moved the record
// boundaries onto records that check), the exit codes it may end in.
std::vector<int> damaged_stream_outcome(const std::vector<uint8_t>& image, size_t index, bool lost,
                                        uint8_t mask);

#endif

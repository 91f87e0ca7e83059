// A fresh PC model and fresh program records for every run-control test,
// with the program's standard output captured and shown on the model
// screen, as an unredirected program's is.
#ifndef VANTOR_TESTS_RUN_RUN_HARNESS_H
#define VANTOR_TESTS_RUN_RUN_HARNESS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "payload/image.h"
#include "program/test_hooks.h"

using namespace vantor::pc;

// Puts every program-wide record back to its value at program load, so
// that each in-process run starts like a freshly loaded VANTOR.EXE.
void reset_program_records();

// A clean machine (nothing on the serial line, virtual time, no key
// source), captured standard output and fresh program records.
void fresh_machine();

class RunTest : public ::testing::Test {
protected:
    void SetUp() override { fresh_machine(); }

    // Everything the program wrote to standard output since SetUp.
    static std::string output() { return dos_stdout_captured(); }

    // Runs the whole program with `args` and the keys `keys` typed as soon
    // as the keyboard buffer has room; the key source ends after them.
    static ProgramOutcome run_with_keys(const std::vector<std::string>& args,
                                        const std::string& keys = "");
};

// Flips one bit of one carried image byte for the lifetime of the object.
// The images are constant data, so the page that holds the byte is made
// writable for the change and given its old protection back afterwards.
class ImageByteFlip {
public:
    ImageByteFlip(const ImageBlock& block, uint16_t index);
    ~ImageByteFlip();
    ImageByteFlip(const ImageByteFlip&) = delete;
    ImageByteFlip& operator=(const ImageByteFlip&) = delete;

private:
    void write(uint8_t value);
    uint8_t* byte_;
    uint8_t original_;
};

// The screen's row (from 1) as text, without trailing blanks.
std::string screen_line(uint8_t row);

#endif

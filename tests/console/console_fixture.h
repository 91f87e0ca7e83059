// A clean PC for each test: virtual clock, nothing on the line, standard
// output captured, no key source.
#ifndef VANTOR_TESTS_CONSOLE_FIXTURE_H
#define VANTOR_TESTS_CONSOLE_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>

#include "base/dos_services.h"
#include "devices/clock.h"
#include "devices/cpu.h"
#include "program/test_hooks.h"
#include "dos/standard_output.h"
#include "program/program_machine.h"

using namespace vantor::pc;

// A fresh PC with its console devices, without the program.
inline void reset_console_machine() {
    machine_reset(test_machine_settings());
    console_devices_reset();
}

constexpr Nanoseconds MS = NANOSECONDS_PER_MILLISECOND;
constexpr Nanoseconds SECOND = NANOSECONDS_PER_SECOND;

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_console_machine();
        dos_stdout_capture();
    }

    // Runs the machine until `done` or until `limit` of virtual time.
    static bool run_until(const std::function<bool()>& done, Nanoseconds limit) {
        const Nanoseconds end = clock_now() + limit;
        while (!done()) {
            if (clock_now() >= end) return false;
            clock_run_until(std::min(end, clock_next_event_time()));
        }
        return true;
    }
};

#endif

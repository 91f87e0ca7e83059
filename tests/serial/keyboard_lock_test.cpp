// The keyboard lock-out: while locked every scan code is taken from the
// 8042 and thrown away, the BIOS never sees it, and unlocking gives INT 9
// back exactly as it was.
//
// (Uses the keyboard model's names for the 8042 ports and INT 9.)
#include "serial_fixture.h"

#include <algorithm>

#include "bios/bios_keyboard.h"
#include "devices/cpu.h"
#include "devices/keyboard.h"
#include "devices/memory.h"
#include "serial/handlers.h"
#include "serial/hw.h"
#include "serial/keyboard_lock.h"
#include "devices/vectors.h"

using namespace vantor::pc;

namespace {

constexpr Nanoseconds SECOND = NANOSECONDS_PER_SECOND;

using KeyboardLockTest = SerialTest;

void type_key(uint8_t character) {
    KeyboardInput input;
    input.kind = KeyboardInput::Kind::Character;
    input.character = character;
    keyboard_queue(input);
}

std::vector<uint8_t> data_port_reads(const std::vector<PortAccess>& trace) {
    std::vector<uint8_t> reads;
    for (const PortAccess& a : trace)
        if (!a.write && a.port == KBC_DATA) reads.push_back(a.value);
    return reads;
}

TEST_F(KeyboardLockTest, LockedKeysAreReadAndDroppedWhileWaitingKeysStay) {
    type_key('a');
    ASSERT_TRUE(run_until([] { return keyboard_idle(); }, SECOND));
    ASSERT_EQ(bios_keyboard_count(), 1u);
    const auto waiting_key = bios_keyboard_peek();

    keyboard_lock();
    EXPECT_EQ(hw_get_vector(KEYBOARD_VECTOR), PROGRAM_KEYBOARD_ENTRY);
    type_key('b');
    ports_trace_start();
    ASSERT_TRUE(run_until([] { return keyboard_idle(); }, SECOND));
    const auto trace = ports_trace_stop();

    // 'b' is one press and one release, both taken from the data port.
    const auto expected_codes = keyboard_scan_codes_for(
        KeyboardInput{KeyboardInput::Kind::Character, 'b', {}, {}, 0, false});
    std::vector<uint8_t> codes;
    for (const auto& c : expected_codes) codes.push_back(c.code);
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(data_port_reads(trace), codes);
    EXPECT_FALSE(keyboard_peek_status() & KBC_STATUS_OBF);

    EXPECT_EQ(bios_keyboard_count(), 1u);
    EXPECT_EQ(bios_keyboard_peek(), waiting_key);
    keyboard_unlock();
}

// An interrupt with nothing in the 8042's output buffer: the status is
// looked at, the data port is not touched, and the EOI still goes out.
TEST_F(KeyboardLockTest, WithTheOutputBufferEmptyOnlyTheStatusIsReadAndTheEoiSent) {
    ASSERT_FALSE(keyboard_peek_status() & KBC_STATUS_OBF);
    keyboard_lock();
    ports_trace_start();
    cpu_software_interrupt(KEYBOARD_VECTOR);
    expect_trace(ports_trace_stop(), {R(KBC_STATUS), W(0x20, 0x20)});
    keyboard_unlock();
}

// Ctrl-Break while locked: swallowed like any key, no break flag, no key.
TEST_F(KeyboardLockTest, CtrlBreakHasNoEffectWhileLocked) {
    keyboard_lock();
    KeyboardInput input;
    input.kind = KeyboardInput::Kind::Stroke;
    input.stroke = KEY_CTRL_BREAK;
    keyboard_queue(input);
    ASSERT_TRUE(run_until([] { return keyboard_idle(); }, SECOND));
    EXPECT_EQ(bios_keyboard_count(), 0u);
    EXPECT_EQ(memory_read8(BDA_BREAK_FLAG) & 0x80, 0);
    keyboard_unlock();
}

// Unlock puts back exactly the vector lock found, whoever owned it, and
// both leave the caller's interrupt state as it was.
TEST_F(KeyboardLockTest, UnlockRestoresTheVectorFoundAndKeysReachTheBiosAgain) {
    const FarPointer bios_entry = hw_get_vector(KEYBOARD_VECTOR);
    keyboard_lock();
    EXPECT_EQ(saved_keyboard_vector, bios_entry);
    keyboard_unlock();
    EXPECT_EQ(hw_get_vector(KEYBOARD_VECTOR), bios_entry);

    // Someone else's INT 9 handler that chains to the BIOS.
    constexpr FarPointer OTHER = far_address(0x2100, 0x0022);
    vectors_register_code(OTHER, "resident keyboard hook", [] { bios_keyboard_interrupt(); });
    hw_set_vector(KEYBOARD_VECTOR, OTHER);
    for (bool interrupts_on : {true, false}) {
        SCOPED_TRACE(interrupts_on ? "interrupts on" : "interrupts off");
        if (!interrupts_on) hw_disable_interrupts();
        keyboard_lock();
        EXPECT_EQ(cpu_interrupt_flag(), interrupts_on);
        keyboard_unlock();
        EXPECT_EQ(cpu_interrupt_flag(), interrupts_on);
        EXPECT_EQ(hw_get_vector(KEYBOARD_VECTOR), OTHER);
        hw_enable_interrupts();
    }

    type_key('c');
    ASSERT_TRUE(run_until([] { return keyboard_idle(); }, SECOND));
    EXPECT_EQ(bios_keyboard_count(), 1u);
}

}  // namespace

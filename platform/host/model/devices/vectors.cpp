/*
 * Pairs the interrupt table in model memory with a map from far addresses to C++ functions.
 * vectors_get yields an address that vectors_run looks up in the map; vectors_set stores one
 * without checking that code is registered there.
 */
#include "devices/vectors.h"

#include <string>
#include <unordered_map>
#include <utility>

#include "devices/memory.h"
#include "devices/model_fault.h"

namespace vantor::pc {

namespace {

struct ModelCode {
    // Only the pointer is kept, so the string must outlive the registration.
    const char* name;
    std::function<void()> code;
};

std::unordered_map<FarPointer, ModelCode> registered_code;

constexpr unsigned VECTOR_COUNT = 256;

}  // namespace

void vectors_reset() {
    registered_code.clear();
    vectors_register_code(BIOS_DEFAULT_ENTRY, "BIOS default interrupt handler (IRET)", [] {});
    // The counter is wider than a vector number: a uint8_t would wrap from 255 to 0 and never end
    // the loop.
    for (unsigned vector = 0; vector < VECTOR_COUNT; ++vector) {
        vectors_set(static_cast<uint8_t>(vector), BIOS_DEFAULT_ENTRY);
    }
}

void vectors_register_code(FarPointer where, const char* name, std::function<void()> code) {
    registered_code[where] = ModelCode{name, std::move(code)};
}

bool vectors_has_code(FarPointer where) { return registered_code.count(where) != 0; }

const char* vectors_code_name(FarPointer where) {
    auto it = registered_code.find(where);
    return it == registered_code.end() ? nullptr : it->second.name;
}

bool vectors_run(FarPointer where) {
    auto it = registered_code.find(where);
    if (it == registered_code.end()) {
        model_fault("jump to an address with no code: " + model_format_far(where));
    }
    // A copy: the code may register other code and so rehash the table.
    std::function<void()> code = it->second.code;
    code();
    return true;
}

// Entries are four bytes each: vector 0x24 is at 0x90, and vector 255 fills bytes 1020 to 1023.
FarPointer vectors_get(uint8_t vector) { return memory_read32(4u * vector); }

void vectors_set(uint8_t vector, FarPointer handler) { memory_write32(4u * vector, handler); }

}  // namespace vantor::pc

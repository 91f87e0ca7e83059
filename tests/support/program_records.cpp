#include "program_records.h"

#include <type_traits>

#include "payload/image_crc.h"
#include "base/console.h"
#include "base/link_settings.h"
#include "base/run_state.h"
#include "serial/critical_error.h"
#include "serial/keyboard_lock.h"
#include "serial/port_setup.h"
#include "serial/serial_link.h"
#include "serial/tick_countdown.h"

// Every record the program writes, once each.  The test
// ProgramRecords.EveryWritableRecordIsReset reads the program's library
// for its writable data and fails when one is missing here.
#define PROGRAM_RECORDS(RECORD)      \
    RECORD(console_state)            \
    RECORD(link_settings)            \
    RECORD(run_state)                \
    RECORD(crc_register)             \
    RECORD(serial_link)              \
    RECORD(tick_countdown)           \
    RECORD(port_found)               \
    RECORD(serial_installed)         \
    RECORD(saved_irq_vector)         \
    RECORD(saved_bus_irq2_vector)    \
    RECORD(saved_tick_vector)        \
    RECORD(saved_keyboard_vector)    \
    RECORD(saved_critical_error_vector)

namespace {

// A record as the program is loaded with it.  The program's records are
// constant-initialised (their start values, or zero), so copying them
// here, before any test runs, sees their load values.
template <typename Record>
class RecordAtLoad {
public:
    explicit RecordAtLoad(Record& record) : record_(record), loaded_(copy(record)) {}
    void put_back() const { record_ = loaded_; }

private:
    using Value = std::remove_volatile_t<Record>;
    static Value copy(Record& record) {
        if constexpr (std::is_volatile_v<Record>) {
            return record;  // a scalar: read once
        } else {
            return Value(record);
        }
    }
    Record& record_;
    Value loaded_;
};

#define RECORD_AT_LOAD(name) const RecordAtLoad<decltype(name)> loaded_##name{name};
PROGRAM_RECORDS(RECORD_AT_LOAD)
#undef RECORD_AT_LOAD

}  // namespace

void reset_program_records() {
#define PUT_BACK(name) loaded_##name.put_back();
    PROGRAM_RECORDS(PUT_BACK)
#undef PUT_BACK
}

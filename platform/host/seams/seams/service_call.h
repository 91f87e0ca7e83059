// Entering a DOS or BIOS service: interrupts are enabled while it runs
// (INT 21h and INT 10h do so), and the caller's flag is back afterwards.
#ifndef VANTOR_HOST_SERVICE_CALL_H
#define VANTOR_HOST_SERVICE_CALL_H

#include "devices/cpu.h"

namespace vantor::pc {

class ServiceCall {
public:
    ServiceCall() : caller_flag_(cpu_interrupt_flag()) {
        if (!caller_flag_) {
            cpu_set_interrupt_flag(true);
            cpu_deliver_interrupts();
        }
    }
    ~ServiceCall() { cpu_set_interrupt_flag(caller_flag_); }
    ServiceCall(const ServiceCall&) = delete;
    ServiceCall& operator=(const ServiceCall&) = delete;

private:
    bool caller_flag_;
};

}  // namespace vantor::pc

#endif

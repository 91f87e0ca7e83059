#include "base/link_settings.h"

// COM 2 at its standard address and IRQ, 57600 bit/s, a plain-clock port.
struct LinkSettings link_settings = {2, 3, 0x2F8, 576, 2, 1};

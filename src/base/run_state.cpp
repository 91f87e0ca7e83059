#include "base/run_state.h"
#include "base/status.h"

struct RunState run_state = {ST_CONTINUE, 1, 0, 0};

#include "run/run_state.h"
#include "run/status.h"

struct RunState run_state = {ST_CONTINUE, 1, 0, 0};

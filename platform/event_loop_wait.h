// Moved to tests/support/event_loop_wait.h; this include stays until the
// serial adapter's tests that use it move beside it.
#pragma once

#include "tests/support/event_loop_wait.h"

// What the logic does to the main window: what a scan shows, what the serial
// link shows, and the controls that follow the activity. The window
// implements it; tests use a fake that records every call. What runs without
// a window implements ScanDisplay alone.
#pragma once

#include "core/activity.h"
#include "core/reception_display.h"
#include "core/scan_display.h"

namespace bt {

class MainDisplay : public ScanDisplay, public ReceptionDisplay, public ActivityObserver {};

}  // namespace bt

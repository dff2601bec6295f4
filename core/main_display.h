// What the logic does to the main window: what a scan shows and what the
// serial link shows. The window implements it; tests use a fake that records
// every call. What runs without a window implements ScanDisplay alone.
#pragma once

#include "core/reception_display.h"
#include "core/scan_display.h"

namespace bt {

class MainDisplay : public ScanDisplay, public ReceptionDisplay {};

}  // namespace bt

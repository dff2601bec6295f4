// What a scan tells its user beside MPF化完了, in the window (a message box)
// and in the console scanner (stderr) alike: why it made no .mpf file, why a
// record stopped it, or that its last data record was cut off.
#pragma once

#include <string>

#include "convert/extract_mpf.h"

namespace bt {

// The text for the scan of `path` that ended with `result`; empty when there
// is nothing to tell (files were made of every record) and for a scan that
// failed or was refused, whose message has been shown already.
std::string scan_notice(const ScanResult& result, const std::string& path);

}  // namespace bt

// Whether a folder may receive .mpf files. The scanner asks before it makes or
// writes anything, so a mistyped argument cannot litter a device folder and a
// broken link is reported as what it is, not as "File exists".
#pragma once

#include <string>

namespace bt {

// Returns why .mpf files must not go into `dir` (a Japanese sentence that
// names the part of the path at fault and the real cause), or an empty string when the folder
// exists and is fit, or when it is missing and its nearest existing ancestor is a fit folder.
// Refused: a path through something that is not a folder, a link to a missing
// target, and any folder on the device file systems (/dev, /proc, /sys and
// what is mounted like them). Other failures (no permission) are left to the
// creation and the writes, which report them with the OS's reason.
std::string output_folder_refusal(const std::string& dir);

}  // namespace bt

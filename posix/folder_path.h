// Why a path cannot be, or become, a folder, in the user's words: the usual
// causes are a file or a link to nothing where a folder should be, and the
// OS's own reasons ("File exists", "Not a directory") name neither the part of
// the path at fault nor the cause.
#pragma once

#include <string>

namespace bt {

// Looks from `dir` up to the first part of it that exists, the part that
// decides whether the folder can be made there. Returns a Japanese sentence
// naming that part when it is not a folder or is a link to a missing target;
// "" when it is a folder (then `existing`, when given, is set to its path),
// or when the OS does not say (a loop of links, no permission): the creation
// then fails with the OS's reason.
std::string folder_path_problem(const std::string& dir, std::string* existing = nullptr);

}  // namespace bt

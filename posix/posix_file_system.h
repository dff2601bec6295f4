// The real disk behind FileSystem.
#pragma once

#include <memory>

#include "core/file_system.h"

namespace bt {

// The real disk (POSIX); the caller owns the returned object. The syncs of
// sync_later and sync_folder_later run one after another on a thread of its
// own, started at the first, as does the close of a receive file that
// create_locked replaced; destroying the object waits for those queued.
std::unique_ptr<FileSystem> make_posix_file_system();

}  // namespace bt

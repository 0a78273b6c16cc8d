// Questions about the file system that several layers ask. Each answers false
// when the path cannot be examined at all.
#pragma once

#include <string>

namespace platform {

// True when `path` names a directory (symbolic links followed).
bool FolderExists(const std::string& path);
// True when `path` names any entry (symbolic links followed).
bool FileExists(const std::string& path);

}  // namespace platform

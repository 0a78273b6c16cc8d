// Questions about the file system that several layers ask. Each answers false
// when the path cannot be examined at all.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// True when `path` names a directory (symbolic links followed).
bool FolderExists(const std::string& path);
// True when `path` names any entry (symbolic links followed).
bool FileExists(const std::string& path);
// True when `path` names a folder that holds nothing (hidden entries count).
bool FolderIsEmpty(const std::string& path);

// Replaces the file at `path` with `text` in one step: written to a
// temporary file in the same folder (permission bits `mode`), flushed to
// disk, then renamed over `path`. On failure the old file is untouched, the
// temporary file is gone, and `error` (when given) says why.
bool ReplaceFileContents(const std::string& path, std::string_view text, unsigned mode, std::string* error = nullptr);

}  // namespace platform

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

// How reading a whole file went.
enum class TFileRead {
  Read,     // `text` holds the file
  Missing,  // there is no entry at the path
  Failed,   // it is there but could not be read (a folder, no permission...)
};
// Reads the whole file at `path` into `text`; `error` (when given) says why
// it could not.
TFileRead ReadFileContents(const std::string& path, std::string& text, std::string* error = nullptr);

// Renames `from` to `to` unless `to` exists; nothing is ever replaced. 0 when
// moved, else the errno value (EEXIST when `to` is there).
int RenameWithoutReplacing(const std::string& from, const std::string& to);

}  // namespace platform

// The updater's file operations, which never follow a symbolic link they did
// not make: files are created with O_NOFOLLOW (a link in their place is
// refused), a copy is installed through a fresh temporary file renamed over
// the target (so a link there is replaced, never written through), and
// removal deletes only regular files and empty folders. Where links are
// allowed (an install destination), the real path is checked to lie inside
// the folder it must stay in. All answer false on refusal or failure, with
// errno set.
#pragma once

#include <string>

namespace updater {

// True when `path` itself is a symbolic link.
bool IsLink(const std::string& path);

// True when the real path of `path` lies inside the real path of `folder`
// (or is it). What does not exist yet of `path` is taken as written; it may
// hold no "." or ".." segment.
bool LiesInside(const std::string& path, const std::string& folder);

// True when no existing folder on the way from `base` down to `folder` (a path
// below `base`) is a symbolic link. A `folder` outside `base` is checked only
// for being a link itself.
bool NoLinkOnTheWay(const std::string& base, const std::string& folder);

// Opens `path` with `flags` | O_NOFOLLOW | O_CLOEXEC.
int OpenNoFollow(const std::string& path, int flags, unsigned mode = 0644);

// The whole file, refusing a link.
bool ReadFileNoFollow(const std::string& path, std::string& content);

// Copies `from` to `to`, creating or emptying `to`; neither may be a link.
bool CopyFileNoFollow(const std::string& from, const std::string& to);

// Puts a copy of `from` at `target` through a fresh temporary file beside it,
// renamed over it; the target keeps the permissions of the regular file it
// replaces. On failure the target is as it was.
bool InstallCopy(const std::string& from, const std::string& target);

// Creates the folders of `folder` that are missing, below `base`, when what
// exists of it lies inside `base` (links inside are allowed); checked again
// once made.
bool MakeFolderInside(const std::string& folder, const std::string& base);

// Deletes the regular file `name` in `folder`, which must not be a link.
bool DeleteRegularFile(const std::string& folder, const std::string& name);

// Removes `folder` when it is an empty folder and not a link.
bool RemoveEmptyFolder(const std::string& folder);

}  // namespace updater

/*
 * Lists folders for the views and hands paths, addresses and mail addresses to the platform shell.
 * Two private helpers do the listing work: a wildcard matcher that ignores letter case, and a
 * sorted listing of a folder's non-directory entries. The two listing routines build on them and
 * append to vectors the caller owns; they never replace the vectors. The other routines pass a
 * path or a composed "mailto:" text to the shell's Open, and EndTaskByWindow asks the event loop
 * to quit, either at once or through a posted task.
 */
#include "shell/ShellRoutines.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/TextRoutines.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/Shell.h"

namespace shell {

namespace {

using base::LowerCase;
using base::LowerChar;
using base::Trim;

// Shell wildcard match, letter case ignored: "*" any run, "?" one character.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // The matcher backtracks. p and n walk the pattern and the name. starP remembers the last '*'
  // seen, and starN the name position that star was last tried against. On a mismatch the star
  // swallows one more character and matching resumes after it. Example: pattern "a*c" and name
  // "abbc". The star first matches nothing, 'b' fails against 'c', starN moves on to 1 and then 2,
  // and 'c' finally lines up at position 3, so the star took "bb".
  std::size_t p = 0, n = 0;
  std::size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || LowerChar(pattern[p]) == LowerChar(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the end of the pattern match the empty rest, so "abc*" matches "abc".
  return p == pattern.size();
}

// Every entry of `folder` that is not a directory (symbolic links followed),
// stored names sorted so that views list the same folder the same way.
std::vector<std::string> NonDirectoryEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    std::string path = folder + name;
    // stat follows symbolic links. When it fails, as on a dangling link, lstat classifies the link
    // itself, so such a link is listed as a non-directory. An entry that neither call can read is
    // skipped.
    if (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) continue;
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  // Names are sorted by their lower-cased form. Names equal but for case fall back to the byte
  // order of the stored names, so the order is total and the same on every call.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::string la = LowerCase(a), lb = LowerCase(b);
    return la != lb ? la < lb : a < b;
  });
  return names;
}

}  // namespace

void ListFilesIntoView(const std::string& folder, std::string_view pattern, std::vector<FileRow>& rows) {
  // Both catch-all patterns skip matching. WildcardMatch treats '.' literally, so without this
  // "*.*" would leave out names that have no dot.
  const bool everything = pattern == "*.*" || pattern == "*";
  for (std::string& name : NonDirectoryEntries(folder)) {
    if (!everything && !WildcardMatch(pattern, name)) continue;
    rows.push_back(FileRow{LowerCase(name), std::move(name)});
  }
}

void ListFolderMediaFiles(const std::string& folder, std::vector<std::string>& paths) {
  for (const std::string& name : NonDirectoryEntries(folder)) {
    std::size_t dot = name.rfind('.');
    // A name whose last dot starts ".$$$", in any letter case, is left out. A name without any dot
    // is kept.
    if (dot != std::string::npos && LowerCase(std::string_view(name).substr(dot)) == ".$$$") continue;
    paths.push_back(folder + name);
  }
}

void OpenSelectedFiles(platform::Shell& shell, const std::string& folder, const std::vector<FileRow>& selectedRows) {
  for (const FileRow& row : selectedRows) shell.Open(folder + row.FileName);
}

std::tm FileTimeToLocalDateTime(std::time_t utc) { return platform::FileTimeToLocal(utc); }

void OpenAddress(platform::Shell& shell, const std::string& address) { shell.Open(address); }

std::string ComposeMailAddress(std::string_view address, std::string_view subject, std::string_view body) {
  std::string mail = "mailto:";
  mail += address;
  mail += "?subject=";
  mail += subject;
  if (!Trim(body).empty()) {
    mail += "&body=";
    mail += body;
  }
  return mail;
}

void ComposeMail(platform::Shell& shell, std::string_view address, std::string_view subject, std::string_view body) {
  shell.Open(ComposeMailAddress(address, subject, body));
}

int EndTaskByWindow(platform::EventLoop& loop, bool /*shutdown*/, bool force) {
  if (force) {
    loop.RequestQuit();
  } else {
    platform::EventLoop* target = &loop;
    // The quit request is posted, so it runs after the tasks already queued. The task captures the
    // loop's address, so the loop must still exist when the task runs.
    loop.PostTask([target] { target->RequestQuit(); });
  }
  return 1;
}

}  // namespace shell

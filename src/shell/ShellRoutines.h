// The application shell's stateless routines: folder listings for the views,
// thin wrappers around the desktop shell (open, mail), and the program's own
// end. None of them reports a failure: a folder that cannot be read adds
// nothing, a shell call that fails has no effect.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class EventLoop;
class Shell;
}  // namespace platform

namespace shell {

// One row of a files view: the lower-cased name it shows, and the name as
// stored, which every file action uses (names differ only in case on disk).
struct FileRow {
  std::string Caption;
  std::string FileName;
};

// Appends one row for every entry of `folder` (ending in "/") that is not a
// directory and whose name matches `pattern` (wildcards * and ?, letter case
// ignored; "*.*" matches every name, as the shell's pattern does), in name
// order. Hidden files count.
void ListFilesIntoView(const std::string& folder, std::string_view pattern, std::vector<FileRow>& rows);
// Appends folder + stored name of every entry of `folder` (ending in "/") that
// is not a directory and whose lower-cased extension is not ".$$$", in name
// order.
void ListFolderMediaFiles(const std::string& folder, std::vector<std::string>& paths);
// Opens folder + stored name of every selected row with the shell.
void OpenSelectedFiles(platform::Shell& shell, const std::string& folder, const std::vector<FileRow>& selectedRows);
// The same instant as a local date-time.
std::tm FileTimeToLocalDateTime(std::time_t utc);
// The shell's open verb on an address or path.
void OpenAddress(platform::Shell& shell, const std::string& address);
// "mailto:" + address + "?subject=" + subject [+ "&body=" + body when the body
// is not blank].
std::string ComposeMailAddress(std::string_view address, std::string_view subject, std::string_view body);
void ComposeMail(platform::Shell& shell, std::string_view address, std::string_view subject, std::string_view body);
// Asks the program's own loop to end. Without `force` the request is posted,
// so work already queued runs first (a polite close); with `force` the loop is
// terminated at once and ends after the current pass. `shutdown` is accepted
// for the callers' sake and changes nothing: the only window ever ended is
// the program's own. Returns 1, as the system call it stands in for does on
// success.
int EndTaskByWindow(platform::EventLoop& loop, bool shutdown, bool force);

}  // namespace shell

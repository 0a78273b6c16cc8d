// The small text routines the updater's files share: trimming, the address
// of the folder on the server, CR LF lines and local times for the log.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace updater {

// `text` without the blanks and control characters in front.
std::string TrimLeft(const std::string& text);

// `when` in local time, as the strftime `format` writes it.
std::string LocalTimeText(std::time_t when, const char* format);

// The address of the folder that holds the manifest and the files; an
// empty address still gets its "/".
std::string FolderAddress(const std::string& url);

// Each line followed by CR LF.
std::string LinesText(const std::vector<std::string>& lines);

}  // namespace updater

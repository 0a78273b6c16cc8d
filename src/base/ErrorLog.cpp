/*
 * Stores each new line at the front of the list and joins the lines, newest first, with newlines.
 */
#include "base/ErrorLog.h"

namespace base {

void ErrorLog::AddLogLine(std::string_view text) {
  lines_.emplace_front(text);
  if (onChanged_) onChanged_();
}

std::string ErrorLog::Text() const {
  std::string text;
  bool first = true;
  for (const std::string& line : lines_) {
    // Newlines go only between lines: adding "a" then "b" gives "b\na", and an empty log gives "".
    if (!first) text.push_back('\n');
    text += line;
    first = false;
  }
  return text;
}

}  // namespace base

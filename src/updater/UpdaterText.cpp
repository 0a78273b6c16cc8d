/*
 * Small text helpers for the updater: TrimLeft drops leading bytes with codes 0 to 32,
 * FolderAddress adds one trailing slash, and LinesText ends each line with CR LF.
 */
#include "updater/UpdaterText.h"

namespace updater {

std::string TrimLeft(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  return text.substr(i);
}

std::string LocalTimeText(std::time_t when, const char* format) {
  std::tm local{};
  localtime_r(&when, &local);
  char buffer[128];
  // strftime returns 0 when the text does not fit in the 128 bytes, and the result is then empty.
  return std::string(buffer, std::strftime(buffer, sizeof buffer, format, &local));
}

std::string FolderAddress(const std::string& url) { return !url.empty() && url.back() == '/' ? url : url + "/"; }

std::string LinesText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace updater

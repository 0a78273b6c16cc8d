// Where the program looks for its updates: the update folder on the maker's
// web server, which holds "Updates.xml" and the files it lists. The
// environment variable VELMORA_UPDATE_URL overrides it (tests, and people who
// mirror the updates), and may name an https folder.
#pragma once

#include <cstdlib>
#include <string>

namespace updater {

inline constexpr const char* kUpdateFolderAddress = "http://updates.orlendt.example/Velmora/";

// VELMORA_UPDATE_URL when set and not empty, else kUpdateFolderAddress.
inline std::string UpdateFolderAddress() {
  const char* mirror = std::getenv("VELMORA_UPDATE_URL");
  return mirror && *mirror ? std::string(mirror) : std::string(kUpdateFolderAddress);
}

}  // namespace updater

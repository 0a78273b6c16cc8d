// The desktop's trash, laid out as file managers expect it (files/ and
// info/<name>.trashinfo), so that whatever the program deletes can be
// restored from the desktop's file manager. Nothing here deletes for good.
//
// An item on the home trash's volume goes to the home trash
// ($XDG_DATA_HOME/Trash): its "info/<name>.trashinfo" is made first (which
// reserves the name), then the item is renamed to "files/<name>". An item on
// another volume goes to that volume's own trash at its top: "$top/.Trash/<uid>"
// when an administrator made "$top/.Trash" (a real folder with the sticky
// bit), else "$top/.Trash-<uid>"; its Path is then relative to the top. Where
// neither can be used, or the rename would have to copy, the item stays and
// the answer says why. Names are made unique in the trash by " (2)", " (3)"...
// before the extension.
#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace platform {

// What became of one item.
struct TTrashResult {
  bool Moved = false;
  std::string TrashFolder;  // the trash used, ending with "/"
  std::string Name;         // the item's name in files/ and info/
  std::string Error;        // why it stayed, when it did
};

class Trash {
 public:
  // `homeTrash`: the home trash folder (HomeTrashFolder() in the program, a
  // sandbox in tests); it and its "files" and "info" folders are made when
  // first needed. `now` gives the deletion time (the clock when null).
  // `volumeTopOf` gives the top of the volume an item lives on, for items
  // off the home trash's volume (VolumeTopOf when null).
  explicit Trash(std::string homeTrash, std::function<std::time_t()> now = nullptr,
                 std::function<std::string(const std::string&)> volumeTopOf = nullptr);

  // Moves the file, folder (with all it holds) or link (not followed) at
  // `path` into the trash.
  TTrashResult MoveToTrash(const std::string& path) const;

  // "$XDG_DATA_HOME/Trash/", XDG_DATA_HOME being "$HOME/.local/share" when it
  // is unset or not absolute; empty without either.
  static std::string HomeTrashFolder();
  static std::string HomeTrashFolderFor(const char* xdgDataHome, const char* home);
  // The folder at which the volume holding `path` is mounted: the highest
  // folder above `path` on the same device.
  static std::string VolumeTopOf(const std::string& path);
  // A path as a trash info file's Path holds it: every byte but letters,
  // digits, "-", ".", "_", "~" and "/" as "%XX".
  static std::string EncodePath(const std::string& path);

 private:
  std::string homeTrash_;
  std::function<std::time_t()> now_;
  std::function<std::string(const std::string&)> volumeTopOf_;
};

}  // namespace platform

// What the main window and its views ask of the media viewer: entries for
// the playlist, a file to play now, the "Open Files" picker, and being
// brought into view. The media viewer window implements it.
#pragma once

#include <string>
#include <vector>

#include "shell/Startup.h"

namespace shell {

class MediaViewerLink : public PlaylistSink {
 public:
  // Appends the paths as checked entries.
  virtual void AddFiles(const std::vector<std::string>& paths) = 0;
  // Stops playback (the viewer's `Stopped`), makes `path` the current file
  // and plays it.
  virtual void PlayFileNow(const std::string& path) = 0;
  // The viewer's "Open Files" picker: the chosen files join the playlist,
  // checked, and the first one plays.
  virtual void Open1Click() = 0;
  // Shows the viewer in the main window.
  virtual void BringIntoView() = 0;
  // Files opened with the program from outside (its command line, a later
  // start): appended checked; the viewer comes into view and plays the
  // first. The viewer window makes hand-overs that follow one another
  // closely one burst, of which only the first file plays.
  virtual void OpenHandedOver(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    AddFiles(paths);
    BringIntoView();
    PlayFileNow(paths.front());
  }
};

}  // namespace shell

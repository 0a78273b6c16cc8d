// The playlist run: plays the checked entries of a playlist one after the
// other, pass after pass, until the program ends. It runs as a nested loop on
// the event loop, inside the action that started it, so every other action
// of the program runs from inside it.
//
// A pass starts at the first entry; each step reads the list afresh. An
// unchecked entry is passed over in the current direction. A checked one is
// handed to `play`, and the run waits until Next or Previous is pressed or the
// owner reports the end of the entry's playback (EntryEnded), which steps on
// like Next. When the index leaves the list at either end the next pass
// starts, except after the last entry played to its end: then the run is
// finished unless the loop setting is on. A pass that played nothing (an
// empty or all-unchecked list) is not followed at once by another: the run
// waits for the list to change, for Next or Previous, or for the end.
//
// The run ends when the loop is terminated, when it is finished as above, or
// on RequestStop(), which marks it finished; the loop setting, read at the
// end of each pass, clears that mark so that another pass follows.
#pragma once

#include <functional>

#include "viewer/Playlist.h"

namespace platform {
class EventLoop;
}

namespace viewer {

class TPlaylistRun {
 public:
  // `play` plays the entry at the index (the window makes it the current
  // file, plays it and selects it).
  TPlaylistRun(platform::EventLoop& loop, const TPlaylist& list, std::function<void(int index)> play);

  // Returns when the program is ending, a stop was requested or the list
  // was played to its end.
  void Run();
  bool Running() const { return running_; }

  void Next();
  void Previous();
  // The entry being played has come to its end: on to the next one.
  void EntryEnded();
  void RequestStop() { stopRequest_ = true; }
  void SetLoop(bool loop) { loopSetting_ = loop; }
  bool Finished() const { return finished_; }

  int RunIndex() const { return runIndex_; }
  bool RunForward() const { return runForward_; }
  bool SkipRequest() const { return skipRequest_; }
  // Passes begun since the run started.
  int Passes() const { return passes_; }

 private:
  bool Ending() const;
  void Step() { runIndex_ += runForward_ ? 1 : -1; }

  platform::EventLoop& loop_;
  const TPlaylist& list_;
  std::function<void(int)> play_;
  int runIndex_ = 0;
  bool runForward_ = true;
  bool skipRequest_ = false;
  bool entryEnded_ = false;  // the skip request came from the end of playback
  bool stopRequest_ = false;
  bool loopSetting_ = false;
  bool finished_ = false;
  bool running_ = false;
  int passes_ = 0;
};

}  // namespace viewer

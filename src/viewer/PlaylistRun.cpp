#include "viewer/PlaylistRun.h"

#include "platform/EventLoop.h"

namespace viewer {

TPlaylistRun::TPlaylistRun(platform::EventLoop& loop, const TPlaylist& list, std::function<void(int)> play)
    : loop_(loop), list_(list), play_(std::move(play)) {}

bool TPlaylistRun::Ending() const { return loop_.Terminated() || stopRequest_; }

void TPlaylistRun::Next() {
  skipRequest_ = true;
  runForward_ = true;
}

void TPlaylistRun::Previous() {
  skipRequest_ = true;
  runForward_ = false;
}

void TPlaylistRun::EntryEnded() {
  skipRequest_ = true;
  runForward_ = true;
  entryEnded_ = true;
}

void TPlaylistRun::Run() {
  running_ = true;
  finished_ = false;
  while (!Ending()) {
    ++passes_;
    skipRequest_ = false;
    runIndex_ = 0;
    // A pass runs from the top down: left going backwards, an unchecked
    // first entry would end every later pass before it played anything.
    runForward_ = true;
    bool played = false;
    // The last entry played ran to its end rather than being skipped.
    bool lastEnded = false;
    const auto versionAtStart = list_.Version();
    while (runIndex_ >= 0 && runIndex_ < list_.Count()) {
      loop_.ProcessPending();
      if (Ending()) break;
      if (runIndex_ >= list_.Count()) break;  // shrunk while pending work ran
      if (!list_.Entry(runIndex_).checked) {
        Step();
        continue;
      }
      // Turned forward before playing, so that a press made while the
      // playback starts still counts.
      runForward_ = true;
      play_(runIndex_);
      played = true;
      entryEnded_ = false;
      loop_.RunUntil([this] { return skipRequest_ || Ending(); });
      if (Ending()) break;
      lastEnded = entryEnded_;
      entryEnded_ = false;
      skipRequest_ = false;
      Step();
    }
    if (Ending()) break;
    // Played to the end of the list: over, unless it loops.
    if (played && lastEnded && runIndex_ >= list_.Count() && !loopSetting_) {
      finished_ = true;
      break;
    }
    if (finished_ && loopSetting_) finished_ = false;
    // Nothing to play: a new pass now would only find the same list.
    if (!played)
      loop_.RunUntil([this, versionAtStart] { return list_.Version() != versionAtStart || skipRequest_ || Ending(); });
  }
  if (stopRequest_) finished_ = true;
  running_ = false;
}

}  // namespace viewer

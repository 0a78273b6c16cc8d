// TStreamJoin: the finished tracks of a stream made into the file the user
// keeps. With ffmpeg (beside the program, else on PATH) the main track and a
// separate audio track become one ".mp4" without re-encoding; ffmpeg runs as
// a child process and a timer polls for its end, so the loop never blocks.
// Without ffmpeg the main track is kept as what it is (MPEG-TS as ".ts",
// fragmented MP4 as ".mp4") and a separate audio track beside it, and the
// line says that ffmpeg would join them.
//
// The ".$$$" inputs and their journals are removed only once the output is
// in place; when ffmpeg fails they stay, and the line carries ffmpeg's last
// words. No existing file is ever replaced. OnDone fires once, from a timer
// or a posted task, never from inside Start.
//
// A join may also begin while the tracks are still written (StartFeeding):
// ffmpeg then reads them through sockets as they grow, and the file is ready
// moments after the last segment instead of after a second pass over the
// whole stream. Should that join fail, the finished tracks are joined from
// their files as usual; destroying the join before it finished ends ffmpeg
// and removes its part.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Process.h"

namespace download {

struct TStreamJoinSetup {
  std::string VideoPath;  // the main track's finished ".$$$"
  std::string AudioPath;  // a separate audio track's, "" when there is none
  std::string OutputPath;  // the ".mp4" wanted
  // ffmpeg to run; "" : FindFfmpeg beside the program and on PATH. A path
  // that names no program means there is none.
  std::string FfmpegPath;
  int PollMs = 50;  // how often the child's end is looked for
};

// "ffmpeg" in `folder` when it is there, else the first one on the PATH
// value; "" when there is none.
std::string FindFfmpeg(const std::string& folder, const char* pathVariable);

// The extension a track is kept under without ffmpeg, from its first bytes:
// ".mp4" (".m4a" for audio) for an MP4 box, ".aac" for packed audio, else
// ".ts".
std::string TrackExtension(std::string_view firstBytes, bool audio);

class TStreamJoin {
 public:
  // `line` is empty on a plain success; `path` is the file kept.
  using DoneEvent = std::function<void(bool ok, const std::string& line, const std::string& path)>;

  TStreamJoin(platform::EventLoop& loop, TStreamJoinSetup setup);
  ~TStreamJoin();
  TStreamJoin(const TStreamJoin&) = delete;
  TStreamJoin& operator=(const TStreamJoin&) = delete;

  DoneEvent OnDone;

  void Start();
  bool Running() const { return running_; }

  // Whether tracks that begin with these bytes can be read as they grow:
  // MPEG-TS, MP4 (fragmented, as streams are), or packed audio for a
  // separate audio track.
  static bool CanFeed(std::string_view firstBytes, bool audio);
  // Starts ffmpeg on the tracks as they are so far; false when it cannot
  // (no ffmpeg, the output's name taken, no child): Start joins at the end.
  bool StartFeeding();
  bool Feeding() const { return !feeds_.empty(); }
  // Passes on what the tracks gained since; after each write to them.
  void Feed();
  // The tracks are complete: the rest goes to ffmpeg, then the end of its
  // input, and the join ends as Start's does (OnDone).
  void FinishFeeding();

 private:
  struct TFeed {
    std::string Path;
    int File = -1;
    int Socket = -1;  // our end; ffmpeg reads the other as "pipe:3" or "pipe:4"
    std::unique_ptr<platform::FdWatch> Watch;
    std::int64_t Fed = 0;
    std::string Pending;  // read from the file, not yet taken by ffmpeg
    std::size_t PendingAt = 0;
    bool Ended = false;  // everything passed on and our end closed
  };
  // Moves what can be moved for one track; false when ffmpeg stopped taking.
  bool FeedTrack(TFeed& feed);
  void CloseFeeds();
  // Poll once the child has ended.
  void WatchForExit();
  std::vector<std::string> JoinArguments(const std::string& video, const std::string& audio) const;
  void Poll();
  void KeepWithoutJoining();
  void Done(bool ok, const std::string& line, const std::string& path);
  // Moves a finished input to `to` and drops its journal; "" or why not.
  std::string Keep(const std::string& from, const std::string& to);
  void RemoveInputs();

  platform::EventLoop& loop_;
  TStreamJoinSetup setup_;
  bool running_ = false;
  platform::Process process_;
  std::unique_ptr<platform::Timer> poll_;
  std::unique_ptr<platform::FdWatch> exitWatch_;  // on the child's exit descriptor
  std::vector<TFeed> feeds_;
  bool finishing_ = false;  // FinishFeeding was called
  bool feedBroken_ = false;  // ffmpeg stopped reading before the end
  std::string partPath_;  // ffmpeg's output until it is complete
  bool partKept_ = false;  // the joined file could not take its name: it is the result
  std::string errorPath_;  // ffmpeg's standard error
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace download

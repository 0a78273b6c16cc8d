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
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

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

 private:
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
  std::string partPath_;  // ffmpeg's output until it is complete
  std::string errorPath_;  // ffmpeg's standard error
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace download

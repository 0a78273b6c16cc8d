// The media engine: ten entry points that take a numeric instance handle,
// over libVLC 3. The library is loaded with dlopen when the engine object is
// made; without it (or when it refuses to start an instance) there is no
// instance and every entry point answers kEngineNoInstance.
//
// Every call runs on the calling thread (the user-interface thread in the
// program). Results: kEngineSuccess or a negative error number; the two time
// queries answer a count of 100-nanosecond units instead. The engine's own
// playlist is a list of targets; VLC_Play plays its first target.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace viewer {

constexpr int kEngineSuccess = 0;
// The handle names no started instance, or the instance was cleaned up.
constexpr int kEngineNoInstance = -1;
// The library refused the request (a target it cannot open, nothing to play).
constexpr int kEngineFailure = -2;

// VLC_AddTarget's mode and position for "append at the end of the list".
constexpr int kAddTargetAppend = 2;
constexpr int kAddTargetEnd = -666;

struct TMediaEngineSettings {
  // The file dlopen looks for; tests name one that does not exist.
  std::string libraryName = "libvlc.so.5";
  // The instance's start options; tests pass --vout=dummy --aout=dummy.
  std::vector<std::string> arguments = {"--quiet", "--no-xlib", "--no-video-title-show"};
  // How long VLC_LengthGet waits for a playback that has just been started
  // to learn its length.
  int lengthWaitMs = 1000;
};

class TMediaEngine {
 public:
  explicit TMediaEngine(TMediaEngineSettings settings = {});
  ~TMediaEngine();  // destroys the instances still alive
  TMediaEngine(const TMediaEngine&) = delete;
  TMediaEngine& operator=(const TMediaEngine&) = delete;

  // Whether the library and all the functions used were found, and why not.
  bool Loaded() const { return api_ != nullptr; }
  const std::string& LoadError() const { return loadError_; }

  // Starts an instance with the settings' options: its handle (> 0), or 0
  // when the library is missing or refuses (LoadError() then says why).
  int Create();
  // Video of the instance goes into this X11 window (0: a window of its own).
  int SetDrawable(int handle, std::uint32_t xwindow);

  int VLC_Stop(int handle);
  int VLC_PlaylistClear(int handle);
  // `target` is a path (or an address with "://") in UTF-8. Appends when
  // `mode` is kAddTargetAppend or `position` is kAddTargetEnd, else inserts
  // before `position` (clamped to the list).
  int VLC_AddTarget(int handle, const char* target, const char* const* options, int optionCount, int mode,
                    int position);
  int VLC_Play(int handle);
  // Toggles between paused and playing.
  int VLC_Pause(int handle);
  int VLC_FullScreen(int handle);
  // Length of the file being played and the position in it, in 100 ns
  // units; 64 bits wide, since 32 bits would end at 3 min 34 s. Negative:
  // an error number, or not known.
  std::int64_t VLC_LengthGet(int handle);
  std::int64_t VLC_TimeGet(int handle);
  // Whether the playback begun by the last VLC_Play has come to its end (the
  // end of the file, or a file that could not be played). Not one of the
  // entry points: no result number, nothing for the caption.
  bool PlaybackEnded(int handle);

  // What a player offers beyond the entry points; none of them has a result
  // for the caption either. Times in 100 ns units, like the entry points'.
  // The length as known now, without waiting (0: not known yet).
  std::int64_t KnownLength(int handle);
  // Moves the playback to `units` from the start (playing or paused).
  int SetTime(int handle, std::int64_t units);
  // Volume in percent (0..100) and the mute flag, given to the library's
  // sound output now and again by VLC_Play. Volume() and Muted() answer the
  // library's own values (-1: there is no sound output).
  int SetVolume(int handle, int percent);
  int Volume(int handle);
  int SetMute(int handle, bool on);
  int Muted(int handle);
  // Releases the player and the targets; the handle stays until Destroy.
  int VLC_CleanUp(int handle);
  int VLC_Destroy(int handle);

 private:
  struct Api;
  struct Instance;
  Instance* Find(int handle, bool needPlayer);
  void ReleaseTargets(Instance& instance);
  void ReleasePlayer(Instance& instance);

  TMediaEngineSettings settings_;
  std::unique_ptr<Api> api_;
  std::string loadError_;
  std::map<int, std::unique_ptr<Instance>> instances_;
  int nextHandle_ = 1;
};

}  // namespace viewer

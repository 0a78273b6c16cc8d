/*
 * Drives libVLC 3 behind integer handles, loading it at run time with dlopen and dlsym. The
 * constructor resolves every function into an Api table, and Create then makes one Instance per
 * handle: a libVLC instance, one player and an owned list of media targets. Each entry point that
 * takes a handle looks it up with Find and answers kEngineNoInstance for an unknown or cleaned-up
 * handle. Times cross the boundary as 100 ns units and go to libVLC as milliseconds. A handle's
 * life runs Create, SetDrawable and VLC_AddTarget, VLC_Play and the controls, VLC_CleanUp, then
 * VLC_Destroy, and the destructor does the last two for any handle left.
 */
#include "viewer/MediaEngine.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace viewer {

namespace {

// libVLC's objects are opaque to us.
using Vlc = void;

// The player states of libVLC 3 that matter here.
constexpr int kStateEnded = 6;
constexpr int kStateError = 7;

// libVLC counts milliseconds; the entry points count 100 ns.
constexpr std::int64_t kUnitsPerMs = 10000;

}  // namespace

// The few libVLC 3 functions used, resolved by name.
struct TMediaEngine::Api {
  // Each pointer stays null until Resolve fills it. api_ is set only when all of them resolved, so
  // code reached through a live handle calls them without checking.
  Vlc* (*libvlc_new)(int, const char* const*) = nullptr;
  void (*libvlc_release)(Vlc*) = nullptr;
  const char* (*libvlc_errmsg)() = nullptr;
  Vlc* (*libvlc_media_new_path)(Vlc*, const char*) = nullptr;
  Vlc* (*libvlc_media_new_location)(Vlc*, const char*) = nullptr;
  void (*libvlc_media_add_option)(Vlc*, const char*) = nullptr;
  void (*libvlc_media_release)(Vlc*) = nullptr;
  Vlc* (*libvlc_media_player_new)(Vlc*) = nullptr;
  void (*libvlc_media_player_release)(Vlc*) = nullptr;
  void (*libvlc_media_player_set_media)(Vlc*, Vlc*) = nullptr;
  int (*libvlc_media_player_play)(Vlc*) = nullptr;
  void (*libvlc_media_player_pause)(Vlc*) = nullptr;
  void (*libvlc_media_player_stop)(Vlc*) = nullptr;
  std::int64_t (*libvlc_media_player_get_length)(Vlc*) = nullptr;
  std::int64_t (*libvlc_media_player_get_time)(Vlc*) = nullptr;
  int (*libvlc_media_player_get_state)(Vlc*) = nullptr;
  void (*libvlc_toggle_fullscreen)(Vlc*) = nullptr;
  void (*libvlc_media_player_set_xwindow)(Vlc*, std::uint32_t) = nullptr;
  void (*libvlc_media_player_set_time)(Vlc*, std::int64_t) = nullptr;
  int (*libvlc_audio_set_volume)(Vlc*, int) = nullptr;
  int (*libvlc_audio_get_volume)(Vlc*) = nullptr;
  void (*libvlc_audio_set_mute)(Vlc*, int) = nullptr;
  int (*libvlc_audio_get_mute)(Vlc*) = nullptr;
  void (*libvlc_video_set_key_input)(Vlc*, unsigned) = nullptr;
  void (*libvlc_video_set_mouse_input)(Vlc*, unsigned) = nullptr;
};

struct TMediaEngine::Instance {
  // Comes from libvlc_new in Create; the media and the player are made from it, and only
  // VLC_Destroy releases it.
  Vlc* vlc = nullptr;
  Vlc* player = nullptr;
  // Holds the media objects made by VLC_AddTarget, owned here until ReleaseTargets releases them;
  // VLC_Play hands only the front one to the player.
  std::vector<Vlc*> targets;
  std::uint32_t xwindow = 0;
  // Between VLC_Play and VLC_Stop: a length of 0 means "not known yet".
  bool started = false;
  // Set by VLC_CleanUp. From then on Find(handle, true) refuses the handle, so VLC_Destroy is the
  // only call that still reaches it.
  bool cleanedUp = false;
  // What the user chose, given again to every playback.
  int volume = 100;
  bool muted = false;
};

namespace {

template <typename F>
bool Resolve(void* library, const char* name, F& function, std::string& missing) {
  // Only the first missing name is kept, so the load error names one function even when several
  // are absent.
  function = reinterpret_cast<F>(::dlsym(library, name));
  if (!function && missing.empty()) missing = name;
  return function != nullptr;
}

std::string LibraryError(const std::string& fallback) {
  // dlerror describes the most recent dynamic-loading failure and clears it; it is null when there
  // was none, and then the fallback is used.
  const char* text = ::dlerror();
  return text ? text : fallback;
}

}  // namespace

TMediaEngine::TMediaEngine(TMediaEngineSettings settings) : settings_(std::move(settings)) {
  // The library stays loaded for the life of the process: modules it loads
  // may have registered exit handlers inside it.
  void* library = ::dlopen(settings_.libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
  // On failure api_ stays null, so Create answers 0 and no handle ever exists. RTLD_NOW has
  // already tried to bind every symbol the library needs, so a missing dependency fails here.
  if (!library) {
    loadError_ = LibraryError("cannot load " + settings_.libraryName);
    return;
  }
  auto api = std::make_unique<Api>();
  std::string missing;
  Resolve(library, "libvlc_new", api->libvlc_new, missing);
  Resolve(library, "libvlc_release", api->libvlc_release, missing);
  Resolve(library, "libvlc_errmsg", api->libvlc_errmsg, missing);
  Resolve(library, "libvlc_media_new_path", api->libvlc_media_new_path, missing);
  Resolve(library, "libvlc_media_new_location", api->libvlc_media_new_location, missing);
  Resolve(library, "libvlc_media_add_option", api->libvlc_media_add_option, missing);
  Resolve(library, "libvlc_media_release", api->libvlc_media_release, missing);
  Resolve(library, "libvlc_media_player_new", api->libvlc_media_player_new, missing);
  Resolve(library, "libvlc_media_player_release", api->libvlc_media_player_release, missing);
  Resolve(library, "libvlc_media_player_set_media", api->libvlc_media_player_set_media, missing);
  Resolve(library, "libvlc_media_player_play", api->libvlc_media_player_play, missing);
  Resolve(library, "libvlc_media_player_pause", api->libvlc_media_player_pause, missing);
  Resolve(library, "libvlc_media_player_stop", api->libvlc_media_player_stop, missing);
  Resolve(library, "libvlc_media_player_get_length", api->libvlc_media_player_get_length, missing);
  Resolve(library, "libvlc_media_player_get_time", api->libvlc_media_player_get_time, missing);
  Resolve(library, "libvlc_media_player_get_state", api->libvlc_media_player_get_state, missing);
  Resolve(library, "libvlc_toggle_fullscreen", api->libvlc_toggle_fullscreen, missing);
  Resolve(library, "libvlc_media_player_set_xwindow", api->libvlc_media_player_set_xwindow, missing);
  Resolve(library, "libvlc_media_player_set_time", api->libvlc_media_player_set_time, missing);
  Resolve(library, "libvlc_audio_set_volume", api->libvlc_audio_set_volume, missing);
  Resolve(library, "libvlc_audio_get_volume", api->libvlc_audio_get_volume, missing);
  Resolve(library, "libvlc_audio_set_mute", api->libvlc_audio_set_mute, missing);
  Resolve(library, "libvlc_audio_get_mute", api->libvlc_audio_get_mute, missing);
  Resolve(library, "libvlc_video_set_key_input", api->libvlc_video_set_key_input, missing);
  Resolve(library, "libvlc_video_set_mouse_input", api->libvlc_video_set_mouse_input, missing);
  // All names are tried before this check, and any gap leaves api_ null rather than a partly
  // filled table.
  if (!missing.empty()) {
    loadError_ = settings_.libraryName + " lacks " + missing;
    return;
  }
  api_ = std::move(api);
}

TMediaEngine::~TMediaEngine() {
  // Each turn erases one entry. VLC_CleanUp releases the player and media, or answers
  // kEngineNoInstance when already cleaned up. VLC_Destroy finds cleaned-up instances too,
  // releases the rest and erases the handle.
  while (!instances_.empty()) {
    const int handle = instances_.begin()->first;
    VLC_CleanUp(handle);
    VLC_Destroy(handle);
  }
}

// 0 is the failure answer, with the reason in loadError_. The argument strings live in settings_,
// so the pointers in argv stay valid through libvlc_new.
int TMediaEngine::Create() {
  if (!api_) return 0;
  std::vector<const char*> argv;
  for (const std::string& argument : settings_.arguments) argv.push_back(argument.c_str());
  Vlc* vlc = api_->libvlc_new(static_cast<int>(argv.size()), argv.data());
  if (!vlc) {
    const char* why = api_->libvlc_errmsg();
    loadError_ = std::string("the media library did not start") + (why ? ": " + std::string(why) : "");
    return 0;
  }
  auto instance = std::make_unique<Instance>();
  instance->vlc = vlc;
  instance->player = api_->libvlc_media_player_new(vlc);
  if (!instance->player) {
    // The libVLC instance is released here because the Instance holding it is dropped without
    // VLC_Destroy.
    api_->libvlc_release(vlc);
    loadError_ = "the media library made no player";
    return 0;
  }
  const int handle = nextHandle_++;
  instances_[handle] = std::move(instance);
  return handle;
}

// needPlayer is false only in VLC_Destroy, the one call that must still reach a cleaned-up
// instance.
TMediaEngine::Instance* TMediaEngine::Find(int handle, bool needPlayer) {
  auto it = instances_.find(handle);
  if (it == instances_.end()) return nullptr;
  if (needPlayer && it->second->cleanedUp) return nullptr;
  return it->second.get();
}

int TMediaEngine::SetDrawable(int handle, std::uint32_t xwindow) {
  Instance* instance = Find(handle, true);
  if (!instance) return kEngineNoInstance;
  instance->xwindow = xwindow;
  api_->libvlc_media_player_set_xwindow(instance->player, xwindow);
  // Keys and clicks on the picture go to the host window, which knows what
  // they mean (a double-click there is the host's full screen).
  api_->libvlc_video_set_key_input(instance->player, 0);
  api_->libvlc_video_set_mouse_input(instance->player, 0);
  return kEngineSuccess;
}

int TMediaEngine::VLC_Stop(int handle) {
  Instance* instance = Find(handle, true);
  if (!instance) return kEngineNoInstance;
  api_->libvlc_media_player_stop(instance->player);
  // Ends VLC_LengthGet's wait at once and makes SetTime refuse until the next VLC_Play.
  instance->started = false;
  return kEngineSuccess;
}

void TMediaEngine::ReleaseTargets(Instance& instance) {
  for (Vlc* media : instance.targets) api_->libvlc_media_release(media);
  instance.targets.clear();
}

int TMediaEngine::VLC_PlaylistClear(int handle) {
  Instance* instance = Find(handle, true);
  if (!instance) return kEngineNoInstance;
  ReleaseTargets(*instance);
  return kEngineSuccess;
}

int TMediaEngine::VLC_AddTarget(int handle, const char* target, const char* const* options, int optionCount,
                                int mode, int position) {
  Instance* instance = Find(handle, true);
  if (!instance) return kEngineNoInstance;
  if (!target || !*target) return kEngineFailure;
  const std::string text = target;
  Vlc* media = text.find("://") != std::string::npos ? api_->libvlc_media_new_location(instance->vlc, target)
                                                      : api_->libvlc_media_new_path(instance->vlc, target);
  if (!media) return kEngineFailure;
  for (int i = 0; options && i < optionCount; ++i)
    if (options[i]) api_->libvlc_media_add_option(media, options[i]);
  auto& targets = instance->targets;
  // Append mode or the end marker appends. Otherwise the position is clamped, so with three
  // targets 7 inserts at index 3 and -2 at the front.
  if (mode == kAddTargetAppend || position == kAddTargetEnd) {
    targets.push_back(media);
  } else {
    const auto at = std::clamp<std::ptrdiff_t>(position, 0, static_cast<std::ptrdiff_t>(targets.size()));
    targets.insert(targets.begin() + at, media);
  }
  return kEngineSuccess;
}

int TMediaEngine::VLC_Play(int handle) {
  Instance* instance = Find(handle, true);
  if (!instance) return kEngineNoInstance;
  // Only the first target is given to the player; the others stay in the list but are not played
  // here.
  if (instance->targets.empty()) return kEngineFailure;
  api_->libvlc_media_player_set_media(instance->player, instance->targets.front());
  if (api_->libvlc_media_player_play(instance->player) != 0) return kEngineFailure;
  instance->started = true;
  // Refused when the playback has no sound output yet.
  api_->libvlc_audio_set_volume(instance->player, instance->volume);
  api_->libvlc_audio_set_mute(instance->player, instance->muted ? 1 : 0);
  return kEngineSuccess;
}

int TMediaEngine::VLC_Pause(int handle) {
  Instance* instance = Find(handle, true);
  if (!instance) return kEngineNoInstance;
  api_->libvlc_media_player_pause(instance->player);
  return kEngineSuccess;
}

int TMediaEngine::VLC_FullScreen(int handle) {
  Instance* instance = Find(handle, true);
  if (!instance) return kEngineNoInstance;
  api_->libvlc_toggle_fullscreen(instance->player);
  return kEngineSuccess;
}

std::int64_t TMediaEngine::VLC_LengthGet(int handle) {
  Instance* instance = Find(handle, true);
  if (!instance) return kEngineNoInstance;
  // The engine learns the length only once the file is open; right after
  // VLC_Play the viewer would otherwise always read zero.
  using Clock = std::chrono::steady_clock;
  // The wait is bounded by settings_.lengthWaitMs and polls every 5 ms. It runs only after
  // VLC_Play and stops early once the playback has ended or failed.
  const auto until = Clock::now() + std::chrono::milliseconds(settings_.lengthWaitMs);
  std::int64_t ms = api_->libvlc_media_player_get_length(instance->player);
  while (ms <= 0 && instance->started && Clock::now() < until) {
    const int state = api_->libvlc_media_player_get_state(instance->player);
    if (state == kStateEnded || state == kStateError) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ms = api_->libvlc_media_player_get_length(instance->player);
  }
  // 2500 ms gives 25,000,000 units. When the wait runs out the length is still 0, and 0 is
  // returned.
  return ms < 0 ? kEngineFailure : ms * kUnitsPerMs;
}

std::int64_t TMediaEngine::VLC_TimeGet(int handle) {
  Instance* instance = Find(handle, true);
  if (!instance) return kEngineNoInstance;
  const std::int64_t ms = api_->libvlc_media_player_get_time(instance->player);
  return ms < 0 ? kEngineFailure : ms * kUnitsPerMs;
}

bool TMediaEngine::PlaybackEnded(int handle) {
  Instance* instance = Find(handle, true);
  // Answers false before VLC_Play and after VLC_Stop, so a stopped player is not reported as
  // ended.
  if (!instance || !instance->started) return false;
  const int state = api_->libvlc_media_player_get_state(instance->player);
  return state == kStateEnded || state == kStateError;
}

std::int64_t TMediaEngine::KnownLength(int handle) {
  Instance* instance = Find(handle, true);
  if (!instance) return kEngineNoInstance;
  const std::int64_t ms = api_->libvlc_media_player_get_length(instance->player);
  // Unlike VLC_LengthGet, this never waits, and it reads an unknown length as 0 rather than
  // kEngineFailure.
  return ms < 0 ? 0 : ms * kUnitsPerMs;
}

int TMediaEngine::SetTime(int handle, std::int64_t units) {
  Instance* instance = Find(handle, true);
  if (!instance) return kEngineNoInstance;
  if (!instance->started) return kEngineFailure;
  // Negative units count as 0, and 35,000,000 units become 3500 ms.
  api_->libvlc_media_player_set_time(instance->player, std::max<std::int64_t>(units, 0) / kUnitsPerMs);
  return kEngineSuccess;
}

int TMediaEngine::SetVolume(int handle, int percent) {
  Instance* instance = Find(handle, true);
  if (!instance) return kEngineNoInstance;
  // The value is clamped and kept, so 150 is stored as 100 and VLC_Play gives the same volume to
  // the next playback.
  instance->volume = std::clamp(percent, 0, 100);
  // Refused while there is no sound output; VLC_Play gives it again.
  api_->libvlc_audio_set_volume(instance->player, instance->volume);
  return kEngineSuccess;
}

int TMediaEngine::Volume(int handle) {
  Instance* instance = Find(handle, true);
  if (!instance) return kEngineNoInstance;
  return api_->libvlc_audio_get_volume(instance->player);
}

int TMediaEngine::SetMute(int handle, bool on) {
  Instance* instance = Find(handle, true);
  if (!instance) return kEngineNoInstance;
  // Kept like the volume, so VLC_Play applies it again.
  instance->muted = on;
  api_->libvlc_audio_set_mute(instance->player, on ? 1 : 0);
  return kEngineSuccess;
}

int TMediaEngine::Muted(int handle) {
  Instance* instance = Find(handle, true);
  if (!instance) return kEngineNoInstance;
  return api_->libvlc_audio_get_mute(instance->player);
}

void TMediaEngine::ReleasePlayer(Instance& instance) {
  // The player is stopped before release and the pointer cleared, so a second call, such as
  // VLC_Destroy makes after VLC_CleanUp, only resets started.
  if (instance.player) {
    api_->libvlc_media_player_stop(instance.player);
    api_->libvlc_media_player_release(instance.player);
    instance.player = nullptr;
  }
  instance.started = false;
}

int TMediaEngine::VLC_CleanUp(int handle) {
  Instance* instance = Find(handle, true);
  if (!instance) return kEngineNoInstance;
  ReleasePlayer(*instance);
  ReleaseTargets(*instance);
  instance->cleanedUp = true;
  return kEngineSuccess;
}

int TMediaEngine::VLC_Destroy(int handle) {
  Instance* instance = Find(handle, false);
  if (!instance) return kEngineNoInstance;
  ReleasePlayer(*instance);
  ReleaseTargets(*instance);
  // The targets and the player are released first, since both were made from this libVLC instance;
  // erasing the entry frees the Instance.
  api_->libvlc_release(instance->vlc);
  instances_.erase(handle);
  return kEngineSuccess;
}

}  // namespace viewer

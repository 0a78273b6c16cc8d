/*
 * Drives the media engine wrapper through its handle-based calls against a real shared library,
 * and once against a library name that cannot load. A fixture loads the library, makes two short
 * test clips in a sandbox and creates one instance whose handle the tests pass to every call.
 * Results are the engine's success, failure and no-instance codes, and times and lengths are in
 * 100-nanosecond units. Waits poll the engine in 10 ms steps, so the tests hold for a player that
 * starts and seeks in its own time.
 */
#include "viewer/MediaEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/Sandbox.h"
#include "viewer/TestClip.h"

namespace {

using viewer::kAddTargetAppend;
using viewer::kAddTargetEnd;
using viewer::kEngineFailure;
using viewer::kEngineNoInstance;
using viewer::kEngineSuccess;
using viewer::TMediaEngine;

TEST(MediaEngineTest, WithoutTheLibraryNoInstanceStartsAndEveryEntryPointSaysSo) {
  // The library name cannot be found, so loading fails and the error text must name it.
  TMediaEngine engine({"libvlc-not-installed.so.5", testsupport::HeadlessEngineArguments()});
  EXPECT_FALSE(engine.Loaded());
  EXPECT_NE(engine.LoadError().find("libvlc-not-installed.so.5"), std::string::npos) << engine.LoadError();
  // Create gives 0 when nothing is loaded, so 0 is not a usable handle.
  EXPECT_EQ(engine.Create(), 0);
  // Both 0, what Create returned, and 1 are refused the same way by every entry point listed
  // below.
  for (int handle : {0, 1}) {
    EXPECT_EQ(engine.VLC_Stop(handle), kEngineNoInstance);
    EXPECT_EQ(engine.VLC_PlaylistClear(handle), kEngineNoInstance);
    EXPECT_EQ(engine.VLC_AddTarget(handle, "/tmp/a.mp4", nullptr, 0, kAddTargetAppend, kAddTargetEnd),
              kEngineNoInstance);
    EXPECT_EQ(engine.VLC_Play(handle), kEngineNoInstance);
    EXPECT_EQ(engine.VLC_Pause(handle), kEngineNoInstance);
    EXPECT_EQ(engine.VLC_FullScreen(handle), kEngineNoInstance);
    EXPECT_EQ(engine.VLC_LengthGet(handle), kEngineNoInstance);
    EXPECT_EQ(engine.VLC_TimeGet(handle), kEngineNoInstance);
    EXPECT_EQ(engine.VLC_CleanUp(handle), kEngineNoInstance);
    EXPECT_EQ(engine.VLC_Destroy(handle), kEngineNoInstance);
    EXPECT_EQ(engine.KnownLength(handle), kEngineNoInstance);
    EXPECT_EQ(engine.SetTime(handle, 0), kEngineNoInstance);
    EXPECT_EQ(engine.SetVolume(handle, 50), kEngineNoInstance);
    EXPECT_EQ(engine.Volume(handle), kEngineNoInstance);
    EXPECT_EQ(engine.SetMute(handle, true), kEngineNoInstance);
    EXPECT_EQ(engine.Muted(handle), kEngineNoInstance);
  }
}

class MediaEngineClipTest : public testsupport::SandboxedTest {
 protected:
  void SetUp() override {
    clip3 = sandbox / "three seconds.mp4";
    clip2 = sandbox / "two-seconds.mp4";
    ASSERT_NO_FATAL_FAILURE(testsupport::MakeTestClip(clip3, 3));
    ASSERT_NO_FATAL_FAILURE(testsupport::MakeTestClip(clip2, 2));
    // Asserted here so that a machine without the library fails every clip test with the load
    // error instead of with unrelated result codes.
    ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
    handle = engine.Create();
    ASSERT_GT(handle, 0) << engine.LoadError();
  }

  // The position advances while playing; waits on the engine, at most 3 s.
  std::int64_t TimeAfter(std::int64_t after) {
    // 300 steps of 10 ms make the 3 s; the last read after the loop is returned even if the
    // position has not moved, and the caller's comparison then fails.
    for (int i = 0; i < 300; ++i) {
      const std::int64_t now = engine.VLC_TimeGet(handle);
      if (now > after) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return engine.VLC_TimeGet(handle);
  }

  // Built before SetUp runs, with the headless arguments used by the other engine in this file.
  TMediaEngine engine{{"libvlc.so.5", testsupport::HeadlessEngineArguments(), 1000}};
  std::string clip3;
  std::string clip2;
  int handle = 0;
};

TEST_F(MediaEngineClipTest, PlaysAClipAndReportsItsLengthAndPositionIn100NanosecondUnits) {
  // The viewer's order of calls.
  EXPECT_EQ(engine.VLC_Stop(handle), kEngineSuccess);
  EXPECT_EQ(engine.VLC_PlaylistClear(handle), kEngineSuccess);
  EXPECT_EQ(engine.VLC_AddTarget(handle, clip3.c_str(), nullptr, 0, kAddTargetAppend, kAddTargetEnd),
            kEngineSuccess);
  EXPECT_EQ(engine.VLC_Play(handle), kEngineSuccess);
  // Known within the second the length query may wait: 3 s and a frame or so.
  const std::int64_t length = engine.VLC_LengthGet(handle);
  // 3 s is 30,000,000 units; the bounds allow 0.1 s either way.
  EXPECT_GE(length, 29000000);
  EXPECT_LE(length, 31000000);
  // 10,000 units of 100 ns are one millisecond, so a multiple of 10,000 shows the length came in
  // whole milliseconds.
  EXPECT_EQ(length % 10000, 0);  // milliseconds, scaled

  // Waiting for any position above 0 shows playback has begun before the position is checked
  // against the length.
  const std::int64_t time = TimeAfter(0);
  EXPECT_GT(time, 0);
  EXPECT_LE(time, length);
  EXPECT_EQ(engine.VLC_FullScreen(handle), kEngineSuccess);

  // Paused, the position stands still; resumed, it moves on.
  EXPECT_EQ(engine.VLC_Pause(handle), kEngineSuccess);
  // The first sleep lets the pause take hold; the position read after it must then stay unchanged
  // for another 300 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::int64_t paused = engine.VLC_TimeGet(handle);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(engine.VLC_TimeGet(handle), paused);
  // A second Pause resumes, so Pause toggles.
  EXPECT_EQ(engine.VLC_Pause(handle), kEngineSuccess);
  EXPECT_GT(TimeAfter(paused), paused);

  // Stopped and cleared, there is nothing left to play.
  EXPECT_EQ(engine.VLC_Stop(handle), kEngineSuccess);
  EXPECT_EQ(engine.VLC_PlaylistClear(handle), kEngineSuccess);
  // Play fails rather than reporting no instance: the instance still exists, only its playlist is
  // empty.
  EXPECT_EQ(engine.VLC_Play(handle), kEngineFailure);
}

TEST_F(MediaEngineClipTest, AppendsAtTheEndAndInsertsAtAPosition) {
  struct Case {
    int mode;
    int position;
    std::int64_t firstLengthSeconds;  // of the target played first
  };
  // clip3 is queued first, clip2 second as the case says.
  const Case cases[] = {
      {kAddTargetAppend, kAddTargetEnd, 3},
      {kAddTargetAppend, 0, 3},  // append mode wins over the position
      {0, kAddTargetEnd, 3},     // so does the end position
      {0, 0, 2},
      {0, -5, 2},  // clamped to the front
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.position));
    // Results of these two are not checked; on the first pass nothing has been queued yet.
    engine.VLC_Stop(handle);
    engine.VLC_PlaylistClear(handle);
    ASSERT_EQ(engine.VLC_AddTarget(handle, clip3.c_str(), nullptr, 0, kAddTargetAppend, kAddTargetEnd),
              kEngineSuccess);
    ASSERT_EQ(engine.VLC_AddTarget(handle, clip2.c_str(), nullptr, 0, c.mode, c.position), kEngineSuccess);
    ASSERT_EQ(engine.VLC_Play(handle), kEngineSuccess);
    // Adding half a second before dividing by one second rounds to the nearest second, e.g.
    // 30,400,000 + 5,000,000 = 35,400,000, / 10,000,000 = 3, so the length tells which clip plays
    // first.
    EXPECT_EQ((engine.VLC_LengthGet(handle) + 5000000) / 10000000, c.firstLengthSeconds);
  }
  // An empty text and a null pointer are both refused as targets.
  EXPECT_EQ(engine.VLC_AddTarget(handle, "", nullptr, 0, kAddTargetAppend, kAddTargetEnd), kEngineFailure);
  EXPECT_EQ(engine.VLC_AddTarget(handle, nullptr, nullptr, 0, kAddTargetAppend, kAddTargetEnd), kEngineFailure);
}

// Polls the engine until `done` holds, at most 5 s; whether it did.
template <typename Done>
bool EngineUntil(Done done) {
  // 500 steps of 10 ms make the 5 s; done is asked once more after the last sleep so the full time
  // counts.
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST_F(MediaEngineClipTest, SeeksWhilePausedAndLengthIsKnownWithoutWaiting) {
  // Seeking needs something playing; 10,000,000 units is one second.
  EXPECT_EQ(engine.SetTime(handle, 10000000), kEngineFailure);  // nothing playing
  ASSERT_EQ(engine.VLC_AddTarget(handle, clip3.c_str(), nullptr, 0, kAddTargetAppend, kAddTargetEnd), kEngineSuccess);
  ASSERT_EQ(engine.VLC_Play(handle), kEngineSuccess);
  const std::int64_t length = engine.VLC_LengthGet(handle);
  // Once VLC_LengthGet has returned, KnownLength gives the same value.
  EXPECT_EQ(engine.KnownLength(handle), length);
  ASSERT_GT(TimeAfter(0), 0);
  EXPECT_EQ(engine.VLC_Pause(handle), kEngineSuccess);
  // Paused, the position goes where it is sent.
  for (const std::int64_t to : {std::int64_t{20000000}, std::int64_t{5000000}}) {
    EXPECT_EQ(engine.SetTime(handle, to), kEngineSuccess);
    EXPECT_TRUE(EngineUntil([&] {
      const std::int64_t now = engine.VLC_TimeGet(handle);
      // A tolerance of 1,000,000 units, a tenth of a second, either side of the target; both 2 s
      // and 0.5 s must be reached while paused.
      return now >= to - 1000000 && now <= to + 1000000;
    })) << to << " " << engine.VLC_TimeGet(handle);
  }
}

// Volume and mute need a sound output that has them (the dummy one has
// none): the memory output, which has no device behind it.
TEST_F(MediaEngineClipTest, VolumeAndMuteReachTheLibrary) {
  // A second engine with the memory sound output; the fixture's engine and handle go unused in
  // this test.
  TMediaEngine sound({"libvlc.so.5", {"--quiet", "--vout=dummy", "--aout=amem", "--no-video-title-show"}, 1000});
  const int h = sound.Create();
  ASSERT_GT(h, 0) << sound.LoadError();
  // Set before any playback, they hold once it plays.
  EXPECT_EQ(sound.SetVolume(h, 40), kEngineSuccess);
  EXPECT_EQ(sound.SetMute(h, true), kEngineSuccess);
  ASSERT_EQ(sound.VLC_AddTarget(h, clip3.c_str(), nullptr, 0, kAddTargetAppend, kAddTargetEnd), kEngineSuccess);
  ASSERT_EQ(sound.VLC_Play(h), kEngineSuccess);
  EXPECT_TRUE(EngineUntil([&] { return sound.Volume(h) == 40 && sound.Muted(h) == 1; }))
      << sound.Volume(h) << " " << sound.Muted(h);
  // Pairs of value set and value read back: 130 reads as 100 and -5 as 0, so the volume is held
  // within 0 to 100.
  const std::pair<int, int> volumes[] = {{0, 0}, {75, 75}, {100, 100}, {130, 100}, {-5, 0}};
  for (const auto& [set, read] : volumes) {
    EXPECT_EQ(sound.SetVolume(h, set), kEngineSuccess);
    EXPECT_EQ(sound.Volume(h), read) << set;
  }
  EXPECT_EQ(sound.SetMute(h, false), kEngineSuccess);
  EXPECT_EQ(sound.Muted(h), 0);
}

TEST_F(MediaEngineClipTest, CleanUpAndDestroyEndTheInstanceAndItsHandle) {
  // The number after the fixture's handle has no instance.
  EXPECT_EQ(engine.VLC_Play(handle + 1), kEngineNoInstance);
  ASSERT_EQ(engine.VLC_AddTarget(handle, clip2.c_str(), nullptr, 0, kAddTargetAppend, kAddTargetEnd),
            kEngineSuccess);
  ASSERT_EQ(engine.VLC_Play(handle), kEngineSuccess);
  // CleanUp ends the instance but leaves the handle: later calls report no instance, yet Destroy
  // still succeeds once on it.
  EXPECT_EQ(engine.VLC_CleanUp(handle), kEngineSuccess);
  EXPECT_EQ(engine.VLC_Play(handle), kEngineNoInstance);
  EXPECT_EQ(engine.VLC_TimeGet(handle), kEngineNoInstance);
  EXPECT_EQ(engine.VLC_CleanUp(handle), kEngineNoInstance);
  EXPECT_EQ(engine.VLC_Destroy(handle), kEngineSuccess);
  EXPECT_EQ(engine.VLC_Destroy(handle), kEngineNoInstance);
  // A new instance gets a new handle.
  const int next = engine.Create();
  // Handles grow, so the destroyed handle is not handed out again by the next Create.
  EXPECT_GT(next, handle);
}

}  // namespace

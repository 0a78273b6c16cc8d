#include "viewer/PlaylistRun.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "platform/EventLoop.h"

namespace {

using viewer::TPlaylist;
using viewer::TPlaylistRun;

class PlaylistRunTest : public ::testing::Test {
 protected:
  // Runs with `onPlay` called for every entry played, after it is recorded.
  void Run(std::function<void(int index)> onPlay) {
    run = std::make_unique<TPlaylistRun>(*loop, list, [this, onPlay](int index) {
      played.push_back(index);
      onPlay(index);
    });
    run->Run();
  }

  // Something that happens `ms` from now, while the run waits.
  void After(int ms, std::function<void()> what) {
    auto timer = std::make_unique<platform::Timer>(*loop, ms);
    platform::Timer* raw = timer.get();
    raw->SetOnTimer([raw, what] {
      raw->SetEnabled(false);
      what();
    });
    raw->SetEnabled(true);
    timers.push_back(std::move(timer));
  }

  std::unique_ptr<platform::EventLoop> loop = platform::CreatePollEventLoop();
  TPlaylist list;
  std::unique_ptr<TPlaylistRun> run;
  std::vector<int> played;
  std::vector<std::unique_ptr<platform::Timer>> timers;
};

TEST_F(PlaylistRunTest, PlaysOnlyCheckedEntriesPassAfterPass) {
  for (bool checked : {false, true, false, true, false}) list.Add("/m/" + std::to_string(list.Count()), checked);
  Run([this](int) {
    if (played.size() == 5)
      loop->RequestQuit();
    else
      run->Next();
  });
  EXPECT_EQ(played, (std::vector<int>{1, 3, 1, 3, 1}));
  EXPECT_EQ(run->Passes(), 3);
  EXPECT_FALSE(run->Running());
  EXPECT_FALSE(run->Finished());  // the program's end is no stop request
}

TEST_F(PlaylistRunTest, NextAndPreviousGoToTheNearestCheckedEntry) {
  struct Case {
    std::vector<bool> marks;
    // What is pressed while each entry plays, in order ('q': the program
    // ends).
    std::vector<char> presses;
    std::vector<int> played;
    int passes;
  };
  const Case cases[] = {
      // Previous from the first checked entry ends the pass; the next one
      // starts at the top.
      {{true, false, true, true}, {'N', 'N', 'P', 'P', 'P', 'N', 'q'}, {0, 2, 3, 2, 0, 0, 2}, 2},
      // The new pass goes down again, past an unchecked first entry.
      {{false, true, true}, {'P', 'N', 'P', 'P', 'q'}, {1, 1, 2, 1, 1}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.played));
    list.Clear();
    played.clear();
    loop->ResetTerminated();
    for (bool checked : c.marks) list.Add("/m/" + std::to_string(list.Count()), checked);
    Run([this, &c](int) {
      EXPECT_TRUE(run->RunForward());  // every play turns the direction forward again
      const char press = c.presses.at(played.size() - 1);
      if (press == 'N') run->Next();
      if (press == 'P') run->Previous();
      if (press == 'q') loop->RequestQuit();
    });
    EXPECT_EQ(played, c.played);
    EXPECT_EQ(run->Passes(), c.passes);
  }
}

TEST_F(PlaylistRunTest, WaitsForNextOrPreviousWhilePlayingNotForTheEndOfTheFile) {
  list.Add("/m/a", true);
  list.Add("/m/b", true);
  Run([this](int index) {
    if (index == 1) {
      loop->RequestQuit();
      return;
    }
    // A while later the run still waits on the first entry.
    After(30, [this] {
      EXPECT_EQ(played, std::vector<int>{0});
      run->Next();
    });
  });
  EXPECT_EQ(played, (std::vector<int>{0, 1}));
}

// The end of an entry's playback steps on like Next; the last entry played
// to its end finishes the run unless it loops. Next on the last entry still
// begins another pass.
TEST_F(PlaylistRunTest, EntriesPlayedToTheirEndFinishTheRunUnlessItLoops) {
  struct Case {
    const char* name;
    bool loop;
    const char* moves;  // per entry played: 'e' ended, 'n' Next, 'q' the program ends
    std::vector<int> played;
    bool finished;
  };
  const Case cases[] = {
      {"played through", false, "ee", {0, 2}, true},
      {"looping", true, "eeeeq", {0, 2, 0, 2, 0}, false},
      {"Next on the last", false, "enee", {0, 2, 0, 2}, true},
  };
  list.Add("/m/a", true);
  list.Add("/m/b", false);
  list.Add("/m/c", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    played.clear();
    loop->ResetTerminated();
    std::size_t move = 0;
    run = std::make_unique<TPlaylistRun>(*loop, list, [&](int index) {
      played.push_back(index);
      const char what = c.moves[move++];
      // Reported from the loop, as the window's time display does.
      loop->PostTask([&, what] {
        if (what == 'e') run->EntryEnded();
        if (what == 'n') run->Next();
        if (what == 'q') loop->RequestQuit();
      });
    });
    run->SetLoop(c.loop);
    run->Run();
    EXPECT_EQ(played, c.played);
    EXPECT_EQ(run->Finished(), c.finished);
    EXPECT_FALSE(run->Running());
    EXPECT_EQ(loop->Terminated(), !c.finished);
  }
}

TEST_F(PlaylistRunTest, NothingToPlayBlocksInsteadOfPassingAgainAndAgain) {
  struct Case {
    const char* name;
    std::vector<bool> marks;
  };
  const Case cases[] = {{"empty", {}}, {"all unchecked", {false, false, false}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run.reset();
    timers.clear();
    loop = platform::CreatePollEventLoop();
    list.Clear();
    played.clear();
    for (bool checked : c.marks) list.Add("/m/x", checked);
    // A stretch of 200 ms with nothing happening: a spinning run would begin
    // thousands of passes.
    After(200, [this] { loop->RequestQuit(); });
    Run([](int) {});
    EXPECT_EQ(run->Passes(), 1);
    EXPECT_TRUE(played.empty());
  }
}

TEST_F(PlaylistRunTest, AnIdleRunWakesForAChangedListAndForNextOrPrevious) {
  list.Add("/m/a", false);
  // Each step comes a while after the one before, once the run waits again.
  After(40, [this] {
    run->Previous();  // pass 2: finds nothing
    After(40, [this] {
      list.Add("/m/b", false);  // pass 3: still nothing
      After(40, [this] {
        list.SetChecked(1, true);  // pass 4: plays b
        After(40, [this] { loop->RequestQuit(); });
      });
    });
  });
  Run([](int) {});
  EXPECT_EQ(played, std::vector<int>{1});
  EXPECT_EQ(run->Passes(), 4);
}

TEST_F(PlaylistRunTest, EntriesRemovedWhilePlayingAreRespected) {
  list.Add("/m/a", true);
  list.Add("/m/b", true);
  list.Add("/m/c", true);
  After(200, [this] { loop->RequestQuit(); });
  Run([this](int) {
    // Playing the first entry empties the list; the run finds the list's end.
    list.Clear();
    run->Next();
  });
  EXPECT_EQ(played, std::vector<int>{0});
  EXPECT_EQ(run->Passes(), 2);
}

TEST_F(PlaylistRunTest, AStopRequestEndsTheRunAtOnceAndMarksItFinished) {
  list.Add("/m/a", true);
  list.Add("/m/b", true);
  Run([this](int) { run->RequestStop(); });
  EXPECT_EQ(played, std::vector<int>{0});
  EXPECT_TRUE(run->Finished());
  EXPECT_FALSE(loop->Terminated());
}

}  // namespace

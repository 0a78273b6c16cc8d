// Message boxes that stay open until the test answers them, as a user who
// takes a while to read. A box runs the loop nested while it is open, as a
// modal box does, until `answerWhen(box)` holds (boxes are numbered from 0 in
// the order shown); meanwhile timers and posted work go on, and a box shown
// from inside another one's loop shows up in MostOpen(). Everything is also
// recorded by the recording dialogs, which give the answers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/EventLoop.h"

namespace testsupport {

class HeldDialogs final : public platform::Dialogs {
 public:
  // `limitMs` bounds how long one box waits for its answer; a box still
  // unanswered then fails the test.
  HeldDialogs(platform::EventLoop& loop, std::function<bool(int box)> answerWhen, int limitMs = 60000)
      : loop_(loop), answerWhen_(std::move(answerWhen)), limitMs_(limitMs) {}

  platform::TMessageResult ShowMessage(const std::string& text, const std::string& caption,
                                       platform::TMessageKind kind, platform::TMessageButtons buttons) override {
    const platform::TMessageResult answer = recorded.ShowMessage(text, caption, kind, buttons);
    const int box = shown_++;
    mostOpen_ = std::max(mostOpen_, ++open_);
    if (opened) opened(box);
    EXPECT_TRUE(loop_.RunUntil([&] { return answerWhen_(box); }, limitMs_)) << "box " << box << " never answered";
    --open_;
    if (answered) answered(box);
    return answer;
  }
  std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                      const std::string& defaultText) override {
    return recorded.InputBox(caption, prompt, defaultText);
  }
  std::vector<std::string> OpenFileNames(const std::string& title, const std::string& filter,
                                         bool multiSelect) override {
    return recorded.OpenFileNames(title, filter, multiSelect);
  }
  std::optional<std::string> SaveFileName(const std::string& title, const std::string& filter,
                                          const std::string& defaultExtension) override {
    return recorded.SaveFileName(title, filter, defaultExtension);
  }
  std::optional<std::string> SelectDirectory(const std::string& title) override {
    return recorded.SelectDirectory(title);
  }

  // Message boxes shown so far.
  int Shown() const { return shown_; }
  // Message boxes open now.
  int Open() const { return open_; }
  // The most message boxes that were open at once.
  int MostOpen() const { return mostOpen_; }

  // Told when box number `box` opens and when it has been answered.
  std::function<void(int box)> opened;
  std::function<void(int box)> answered;
  platform::RecordingDialogs recorded;

 private:
  platform::EventLoop& loop_;
  std::function<bool(int)> answerWhen_;
  int limitMs_;
  int shown_ = 0;
  int open_ = 0;
  int mostOpen_ = 0;
};

}  // namespace testsupport

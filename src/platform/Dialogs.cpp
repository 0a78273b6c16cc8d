/*
 * Implements the recording dialogs: every call is appended to `calls_` and answered from its own
 * scripted queue, or from a default once that queue runs out. Message calls can also echo to
 * standard error and run the `whileMessageOpen` hook. `LastText` and `Count` read back only the
 * message entries, and `Clear` empties the record without touching the queues.
 */
#include "platform/Dialogs.h"

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {

// Pops the front answer, or gives `fallback` when the queue is empty; with messageAnswers {Yes},
// the first ShowMessage gets Yes and the second gets the constructor's `answer`.
template <typename T>
T TakeOr(std::deque<T>& queue, T fallback) {
  if (queue.empty()) return fallback;
  T value = std::move(queue.front());
  queue.pop_front();
  return value;
}

}  // namespace

TMessageResult RecordingDialogs::ShowMessage(const std::string& text, const std::string& caption, TMessageKind kind,
                                             TMessageButtons buttons) {
  calls_.push_back({TDialogCall::Kind::Message, text, caption, kind, buttons});
  // A caption "Error" with text "disk full" prints "Error: disk full"; an empty caption prints the
  // text alone.
  if (echo_) std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
  // The hook runs after the call is recorded but before the answer is taken, so it can still push
  // answers that this same call will use.
  if (whileMessageOpen) whileMessageOpen();
  return TakeOr(messageAnswers, answer_);
}

const std::string& RecordingDialogs::LastText() const {
  // A static empty string keeps the returned reference valid when no message was ever recorded.
  static const std::string none;
  for (auto call = calls_.rbegin(); call != calls_.rend(); ++call)
    if (call->what == TDialogCall::Kind::Message) return call->text;
  return none;
}

// Only message boxes are counted; inputs and pickers are left out.
int RecordingDialogs::Count() const {
  return static_cast<int>(std::count_if(calls_.begin(), calls_.end(),
                                        [](const TDialogCall& call) { return call.what == TDialogCall::Kind::Message; }));
}

std::optional<std::string> RecordingDialogs::InputBox(const std::string& caption, const std::string& prompt,
                                                      const std::string&) {
  // The default text is not recorded; the prompt is stored in `text` and the caption in `caption`.
  calls_.push_back({TDialogCall::Kind::Input, prompt, caption});
  return TakeOr(inputAnswers, std::optional<std::string>());
}

std::vector<std::string> RecordingDialogs::OpenFileNames(const std::string& title, const std::string& filter, bool) {
  calls_.push_back({TDialogCall::Kind::Open, title, filter});
  return TakeOr(openAnswers, std::vector<std::string>());
}

std::optional<std::string> RecordingDialogs::SaveFileName(const std::string& title, const std::string& filter,
                                                          const std::string&) {
  calls_.push_back({TDialogCall::Kind::Save, title, filter});
  return TakeOr(saveAnswers, std::optional<std::string>());
}

std::optional<std::string> RecordingDialogs::SelectDirectory(const std::string& title) {
  calls_.push_back({TDialogCall::Kind::Folder, title, ""});
  return TakeOr(folderAnswers, std::optional<std::string>());
}

}  // namespace platform

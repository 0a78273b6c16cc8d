// Message boxes, input boxes and file or folder pickers. Every window and
// every piece of logic that asks the user something goes through this
// interface: the desktop program gives the Qt one (platform/qt/QtDialogs.h),
// tests and programs without a display the recording one below. Every call is
// modal: it returns once the user has answered.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The icon of a message box.
enum class TMessageKind { Information, Warning, Error, Confirmation };

// The buttons of a message box.
enum class TMessageButtons { Ok, YesNo, OkAbort };

// The button the user chose; closing the box without a button gives Cancel
// (No for Yes/No, Abort for OK/Abort).
enum class TMessageResult { Ok, Cancel, Yes, No, Abort };

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A message box with OK; a confirmation asks Yes or No.
  TMessageResult MessageBox(const std::string& text, const std::string& caption, TMessageKind kind) {
    return ShowMessage(text, caption, kind,
                       kind == TMessageKind::Confirmation ? TMessageButtons::YesNo : TMessageButtons::Ok);
  }
  virtual TMessageResult ShowMessage(const std::string& text, const std::string& caption, TMessageKind kind,
                                     TMessageButtons buttons) = 0;

  // A one-line text; nullopt when the user cancels.
  virtual std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                              const std::string& defaultText) = 0;

  // File pickers. `filter` lists the offered patterns as "Name (*.a *.b)"
  // entries joined by ";;". Open gives the chosen paths (several when
  // `multiSelect`), nothing when cancelled; Save gives the chosen path, with
  // `defaultExtension` (".m3u") added when the typed name has none.
  virtual std::vector<std::string> OpenFileNames(const std::string& title, const std::string& filter,
                                                 bool multiSelect) = 0;
  virtual std::optional<std::string> SaveFileName(const std::string& title, const std::string& filter,
                                                  const std::string& defaultExtension) = 0;

  // A folder picker; the chosen folder's path without a trailing "/" (except
  // the root "/"), nullopt when cancelled.
  virtual std::optional<std::string> SelectDirectory(const std::string& title) = 0;
};

// One call the recording dialogs received.
struct TDialogCall {
  enum class Kind { Message, Input, Open, Save, Folder } what;
  std::string text;     // message text, input prompt, picker title
  std::string caption;  // message or input caption, picker filter
  TMessageKind kind = TMessageKind::Information;
  TMessageButtons buttons = TMessageButtons::Ok;
};

// Records every call and answers from scripted queues (an empty queue gives
// the default answer: `answer` for messages, cancel for the rest). For
// programs without a display (messages are also written to standard error
// when asked) and for tests.
class RecordingDialogs final : public Dialogs {
 public:
  explicit RecordingDialogs(bool echoToStderr = false, TMessageResult answer = TMessageResult::Ok)
      : echo_(echoToStderr), answer_(answer) {}

  TMessageResult ShowMessage(const std::string& text, const std::string& caption, TMessageKind kind,
                             TMessageButtons buttons) override;
  std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                      const std::string& defaultText) override;
  std::vector<std::string> OpenFileNames(const std::string& title, const std::string& filter,
                                         bool multiSelect) override;
  std::optional<std::string> SaveFileName(const std::string& title, const std::string& filter,
                                          const std::string& defaultExtension) override;
  std::optional<std::string> SelectDirectory(const std::string& title) override;

  // Scripted answers, taken in order.
  std::deque<TMessageResult> messageAnswers;
  std::deque<std::optional<std::string>> inputAnswers;
  std::deque<std::vector<std::string>> openAnswers;
  std::deque<std::optional<std::string>> saveAnswers;
  std::deque<std::optional<std::string>> folderAnswers;
  // Runs while a message box is "open", before its answer: what happens
  // meanwhile (a quit request, say).
  std::function<void()> whileMessageOpen;

  const std::vector<TDialogCall>& Calls() const { return calls_; }
  // The text of the last message box, "" when none was shown.
  const std::string& LastText() const;
  // The number of message boxes shown.
  int Count() const;
  void Clear() { calls_.clear(); }

 private:
  bool echo_;
  TMessageResult answer_;
  std::vector<TDialogCall> calls_;
};

}  // namespace platform

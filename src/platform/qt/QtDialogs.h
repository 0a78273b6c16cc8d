// The dialogs of the desktop program on Qt Widgets: message boxes with the
// asked-for icon and buttons, the input box, and the system's file and folder
// pickers. Each is modal to `owner` (or the application when it is null or
// has been destroyed since). A QApplication must exist.
#pragma once

#include <QPointer>
#include <QWidget>

#include "platform/Dialogs.h"

namespace platform {

class QtDialogs final : public Dialogs {
 public:
  explicit QtDialogs(QWidget* owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }

  TMessageResult ShowMessage(const std::string& text, const std::string& caption, TMessageKind kind,
                             TMessageButtons buttons) override;
  std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                      const std::string& defaultText) override;
  std::vector<std::string> OpenFileNames(const std::string& title, const std::string& filter,
                                         bool multiSelect) override;
  std::optional<std::string> SaveFileName(const std::string& title, const std::string& filter,
                                          const std::string& defaultExtension) override;
  std::optional<std::string> SelectDirectory(const std::string& title) override;

 private:
  // Guarded: an error reported while the windows are torn down still finds
  // no owner that is gone.
  QPointer<QWidget> owner_;
};

}  // namespace platform

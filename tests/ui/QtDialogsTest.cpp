// The program's message boxes: modal to their owner while it lives, and to
// the application once it is gone (an error reported while the windows are
// being torn down).
#include "platform/qt/QtDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

namespace {

// Shows one box through `dialogs` and answers it at once; returns the
// widget the box was given as its parent.
QWidget* ParentOfTheNextBox(platform::QtDialogs& dialogs) {
  QWidget* parent = reinterpret_cast<QWidget*>(&dialogs);  // never a widget: "not seen"
  QTimer::singleShot(0, [&parent] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    parent = box->parentWidget();
    box->done(QMessageBox::Ok);
  });
  EXPECT_EQ(dialogs.ShowMessage("Text", "", platform::TMessageKind::Error, platform::TMessageButtons::Ok),
            platform::TMessageResult::Ok);
  return parent;
}

TEST(QtDialogsTest, BoxesAreOwnedByTheOwnerOnlyWhileItLives) {
  auto owner = std::make_unique<QWidget>();
  platform::QtDialogs dialogs(owner.get());
  EXPECT_EQ(ParentOfTheNextBox(dialogs), owner.get());
  owner.reset();
  EXPECT_EQ(ParentOfTheNextBox(dialogs), nullptr);
}

}  // namespace

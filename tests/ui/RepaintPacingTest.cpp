// The main window's repaint pacing, offscreen: repaints asked for during the
// pause after a repaint wait for its end and become one.
#include "ui/RepaintPacing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "platform/EventLoop.h"
#include "platform/qt/QtEventLoop.h"

namespace {

class Counted final : public QWidget {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

class RepaintPacingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(200, 100);
    auto* layout = new QVBoxLayout(&window);
    child = new Counted;
    layout->addWidget(child);
    window.show();
    ASSERT_TRUE(loop->RunUntil([&] { return child->paints > 0; }, 5000));
  }
  void Passes(int count) {
    for (int i = 0; i < count; ++i) loop->ProcessPending();
  }

  std::unique_ptr<platform::EventLoop> loop = platform::CreateQtEventLoop();
  QWidget window;
  Counted* child = nullptr;
};

TEST_F(RepaintPacingTest, RepaintsDuringThePauseWaitForItsEndAndBecomeOne) {
  // A pause of an hour: only Release ends it here.
  auto* pacing = new ui::RepaintPacing(&window, 3600 * 1000);
  // The first repaint goes at once; the pause follows it.
  child->update();
  ASSERT_TRUE(loop->RunUntil([&] { return child->paints == 2; }, 5000));
  EXPECT_FALSE(pacing->Holding());

  for (int i = 0; i < 3; ++i) {
    child->update();
    Passes(5);
  }
  EXPECT_EQ(child->paints, 2);
  EXPECT_TRUE(pacing->Holding());

  pacing->Release();
  ASSERT_TRUE(loop->RunUntil([&] { return child->paints == 3; }, 5000));
  Passes(5);
  EXPECT_EQ(child->paints, 3);
  EXPECT_FALSE(pacing->Holding());

  // The pause began again with that repaint.
  child->update();
  Passes(5);
  EXPECT_EQ(child->paints, 3);
  EXPECT_TRUE(pacing->Holding());
}

TEST_F(RepaintPacingTest, WithoutAPauseEveryRepaintGoesThrough) {
  new ui::RepaintPacing(&window);
  for (int expected = 2; expected <= 4; ++expected) {
    child->update();
    ASSERT_TRUE(loop->RunUntil([&] { return child->paints == expected; }, 5000));
  }
}

}  // namespace

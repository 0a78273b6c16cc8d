/*
 * Checks the shortened texts shown in the processing queue's progress, speed and time-left cells,
 * the tray tool tip built from transfer counts, and the queue's finish and quit messages. The
 * short forms are read out of the download engine's own texts, so the second test passes the
 * engine's ProgressText, SpeedText and TimeLeftText through them. Text that does not have the
 * expected shape comes back unchanged.
 */
#include "shell/TransferSummary.h"

#include <gtest/gtest.h>

#include <string>

#include "download/TransferTexts.h"

namespace {

using namespace shell;

TEST(TransferSummaryTest, ShortFormsOfTheProcessingQueuesCells) {
  const struct Case {
    // Each case names the function it feeds, so the three kinds of cell share one table.
    std::string (*shorten)(std::string_view);
    std::string full, shown;
  } cases[] = {
      {ShortProgressText, "59% of 1.00 MB", "59%"},
      {ShortProgressText, "100% of 1024.00 MB", "100%"},
      {ShortProgressText, "0% of 0.01 MB", "0%"},
      {ShortProgressText, "12.34 MB", "12 MB"},  // an unknown length: the size so far
      {ShortProgressText, "999.49 MB", "999 MB"},
      {ShortProgressText, "1023.99 MB", "1.0 GB"},
      {ShortProgressText, "x MB", "x MB"},
      {ShortProgressText, "59", "59"},
      {ShortProgressText, "", ""},
      {ShortSpeedText, "192.80 KB/Sec", "193 KB/s"},
      {ShortSpeedText, "9.49 KB/Sec", "9.5 KB/s"},
      {ShortSpeedText, "0.00 KB/Sec", "0.0 KB/s"},
      {ShortSpeedText, "999.49 KB/Sec", "999 KB/s"},
      {ShortSpeedText, "999.50 KB/Sec", "1.0 MB/s"},
      {ShortSpeedText, "1536.00 KB/Sec", "1.5 MB/s"},
      {ShortSpeedText, "20480.00 KB/Sec", "20 MB/s"},
      {ShortSpeedText, "3145728.00 KB/Sec", "3.0 GB/s"},
      {ShortSpeedText, "Connected", "Connected"},
      {ShortSpeedText, "Transferring", "Transferring"},
      {ShortSpeedText, "x KB/Sec", "x KB/Sec"},
      {ShortSpeedText, " KB/Sec", " KB/Sec"},
      {ShortTimeLeftText, "00:00:07", "0:07"},
      {ShortTimeLeftText, "00:01:05", "1:05"},
      {ShortTimeLeftText, "00:12:00", "12:00"},
      {ShortTimeLeftText, "01:02:03", "1:02:03"},
      {ShortTimeLeftText, "123:00:59", "123:00:59"},
      {ShortTimeLeftText, "--:--:--", "--:--"},
      {ShortTimeLeftText, "0a:00:07", "0a:00:07"},
      {ShortTimeLeftText, "00:0007", "00:0007"},
      {ShortTimeLeftText, "", ""},
  };
  // Progress keeps only the percentage. A bare size below 10 keeps one decimal, up to 999.49 it is
  // rounded to whole units, and from 999.5 it moves up a unit by 1024, so 1023.99 MB becomes 1.0
  // GB. Speeds follow the same steps from KB to MB to GB, so 1536 KB gives 1.5 MB. Time drops a
  // zero hour and a leading zero.
  for (const Case& c : cases) EXPECT_EQ(c.shorten(c.full), c.shown) << c.full;
}

// The engine's own texts, as they come, shorten as intended.
TEST(TransferSummaryTest, TheEnginesTextsShorten) {
  // 618660 of 1048576 bytes is 59.0 percent, shown as 59%.
  EXPECT_EQ(ShortProgressText(download::ProgressText(1048576, 618660)), "59%");
  // 197427.2 bytes a second is 192.8 KB/Sec, rounded to 193 KB/s.
  EXPECT_EQ(ShortSpeedText(download::SpeedText(197427.2)), "193 KB/s");
  // These arguments work out to 65 seconds left, 00:01:05, which shortens to 1:05.
  EXPECT_EQ(ShortTimeLeftText(download::TimeLeftText(1048576, 0, 1048576.0 / 65)), "1:05");
  // The bytes-a-second figure is read back out of the engine's speed text exactly.
  EXPECT_DOUBLE_EQ(SpeedOfText(download::SpeedText(197427.2)), 197427.2);
}

TEST(TransferSummaryTest, TheTraysTexts) {
  const struct Case {
    TTransferCounts counts;
    std::string tip;
  } cases[] = {
      {{0, 0, 0}, "Velmora"},
      {{3, 42, 1.2 * 1048576}, "Velmora - 3 downloading, 42 queued, 1.2 MB/s"},
      {{1, 0, 870400}, "Velmora - 1 downloading, 0 queued, 850 KB/s"},
      {{0, 7, 0}, "Velmora - 0 downloading, 7 queued, 0.0 KB/s"},
  };
  // With nothing downloading or queued the tip is the bare program name. Otherwise the speed is
  // shortened as in the speed cell, so 870400 bytes a second, 850 KB, shows as 850 KB/s.
  for (const Case& c : cases) EXPECT_EQ(TrayToolTip(c.counts), c.tip) << c.tip;

  // Only a finished count of exactly 1 takes file; the failed count never changes its word.
  EXPECT_EQ(QueueDoneMessage(5, 1), "5 files finished, 1 failed.");
  EXPECT_EQ(QueueDoneMessage(1, 0), "1 file finished, 0 failed.");
  EXPECT_EQ(QueueDoneMessage(0, 2), "0 files finished, 2 failed.");
  // The verb and noun follow the count, singular only for 1.
  EXPECT_EQ(QuitWhileRunningQuestion(3), "3 downloads are running. Quit anyway?");
  EXPECT_EQ(QuitWhileRunningQuestion(1), "1 download is running. Quit anyway?");
}

}  // namespace

// What the main window shows about the transfers where room is short: the
// processing queue's cells in a narrow column, the tray icon's hint, the
// notification when the queue has run empty, and the question before quitting
// while files are still coming in. Plain texts; the window shows them.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// "59% of 1.00 MB" gives "59%"; the size of a file of unknown length
// "12.34 MB" gives "12 MB" ("1.0 GB" from 999.5 MB on); other texts stay.
std::string ShortProgressText(std::string_view progress);
// "192.80 KB/Sec" gives "193 KB/s", "1536.00 KB/Sec" "1.5 MB/s"; a text that
// is no speed ("Connected", "Transferring") stays as it is.
std::string ShortSpeedText(std::string_view speed);
// "00:01:05" gives "1:05", "01:02:03" "1:02:03", "--:--:--" "--:--"; other
// texts stay as they are.
std::string ShortTimeLeftText(std::string_view timeLeft);

// The bytes per second a speed text ("192.80 KB/Sec") names; 0 for a text
// that is no speed.
double SpeedOfText(std::string_view speed);
// A rate as "850 KB/s", "9.5 KB/s", "1.2 MB/s" or "1.1 GB/s".
std::string RateText(double bytesPerSecond);

struct TTransferCounts {
  int Downloading = 0;  // slots with a transfer
  int Queued = 0;       // entries waiting for a slot
  double BytesPerSecond = 0;
};
// "Velmora - 3 downloading, 42 queued, 1.2 MB/s"; "Velmora" alone when
// nothing runs or waits.
std::string TrayToolTip(const TTransferCounts& counts);
// The notification once the queue has run empty: "5 files finished, 1 failed."
std::string QueueDoneMessage(int finished, int failed);
// "3 downloads are running. Quit anyway?"
std::string QuitWhileRunningQuestion(int running);

}  // namespace shell

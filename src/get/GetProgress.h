// What velmora-get shows while it runs. On a terminal it keeps a block below
// the output: a line while a page is fetched, one line per busy download
// slot (file, progress, speed, time left) and, for a run of several files, a
// total line; Refresh() redraws it in place, and lines printed meanwhile
// scroll above it. When the standard output is not a terminal but the
// standard error is, the block goes to the standard error and the printed
// lines stay plain. Elsewhere only plain lines are printed. Control
// characters of names and addresses, which come from the network, are shown
// as "?", so a page cannot send escape sequences to the user's terminal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace get {

struct GetOutput {
  // Write all the bytes given; each call is one write to that stream.
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  bool terminal = false;       // the standard output is a terminal
  bool errOnTerminal = false;  // the standard error is a terminal
  // The terminal's size; 0 when unknown.
  std::function<int()> columns;
  std::function<int()> rows;
};

// How far a run has come, for the total line.
struct GetTotals {
  int filesDone = 0;   // ended, whichever way
  int filesTotal = 0;  // asked for so far
  std::int64_t bytesDone = 0;  // of the files finished
};

class GetProgress {
 public:
  GetProgress(GetOutput output, int slotCount);

  void SlotStarted(int slot, std::string caption);
  void SlotState(int slot, std::string text);  // "Connected", "Transferring"
  void SlotProgress(int slot, std::string text);
  // The engine's speed text ("150.00 KB/Sec"); shown scaled ("150.0 KB/s",
  // "1.2 MB/s").
  void SlotSpeed(int slot, std::string text);
  void SlotTimeLeft(int slot, std::string text);
  void SlotEnded(int slot);
  // A line above the slots while something other than a transfer runs
  // ("Fetching page: ..."); empty removes it.
  void SetActivity(std::string text);
  void SetTotals(const GetTotals& totals);

  // A line on the standard output that stays.
  void Line(std::string_view text);
  // A line on the standard error.
  void ErrorLine(std::string_view text);

  // Redraws the block when it changed since last time (or the terminal's
  // width did).
  void Refresh();
  // Removes the block, leaving the printed lines.
  void Finish();

  // Whether a block is drawn at all (either stream is a terminal where it
  // goes).
  bool Terminal() const { return output_.terminal || output_.errOnTerminal; }

  struct SlotRow {
    bool active = false;
    std::string caption, state, progress, speed, timeLeft;
    double bytesPerSecond = 0;
  };
  // One slot's line: "[n] caption  progress  speed  time left" (the state in
  // place of the three until data arrives). At `columns` (when positive) the
  // caption gives way in its middle ("long...name.mp4") so the figures stay
  // on the line; what still does not fit is cut. Slots are shown counted
  // from 1.
  static std::string SlotLine(int slot, const SlotRow& row, int columns);
  // "Total: 3 of 200 files, 12.0 MB, 1.5 MB/s, 00:02:10 left" (the time when
  // it can be told).
  static std::string TotalLine(const GetTotals& totals, double bytesPerSecond, int columns);
  // The engine's "123.45 KB/Sec" as bytes per second; nullopt for another
  // text.
  static std::optional<double> EngineSpeed(std::string_view text);
  // Bytes per second as "512 B/s", "150.0 KB/s", "1.2 MB/s", "1.1 GB/s".
  static std::string SpeedText(double bytesPerSecond);
  // `text` with every control character as "?".
  static std::string Printable(std::string_view text);

 private:
  SlotRow* Row(int slot);
  void Changed();
  std::vector<std::string> BlockLines() const;
  int Columns() const;
  // The terminal rows the drawn block takes at the current width (lines
  // drawn wider than the terminal is now wrap onto more rows).
  int DrawnRows() const;
  std::string MoveToBlock() const;
  std::string EraseBlock();
  std::string DrawBlock();
  // The stream the block is drawn on.
  void Draw(std::string_view bytes);
  bool BlockOnOut() const { return output_.terminal; }

  GetOutput output_;
  std::vector<SlotRow> rows_;
  std::string activity_;
  GetTotals totals_;
  std::vector<std::size_t> drawnWidths_;  // the width of each line drawn
  int drawnColumns_ = 0;
  bool dirty_ = false;
};

}  // namespace get

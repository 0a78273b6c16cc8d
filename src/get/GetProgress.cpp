/*
 * Keeps a terminal progress block (an activity line, one row per download slot, and a total line)
 * and writes it through the GetOutput callbacks as ANSI escape sequences. The Slot methods,
 * SetActivity and SetTotals only change rows and mark the block dirty. Refresh redraws it when it
 * is dirty or the width has changed, and Finish erases it. Line and ErrorLine erase the block,
 * write their line and draw the block again below it, so printed text scrolls above. The widths of
 * the lines last drawn are kept, so the cursor can be moved back over them, wrapped rows included.
 */
#include "get/GetProgress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace get {

namespace {

constexpr int kDefaultRows = 24;

// A byte of the form 10xxxxxx continues a UTF-8 sequence rather than starting a character.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Characters on the screen: UTF-8 sequences count once.
std::size_t Width(std::string_view text) {
  std::size_t width = 0;
  // Only lead bytes count: "héllo" is 6 bytes but width 5.
  for (char c : text) width += IsContinuation(c) ? 0 : 1;
  return width;
}

// The first `count` characters of `text`.
std::string_view Head(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  // Stops at the lead byte of character count+1, so no sequence is split: Head("héllo", 2) is
  // "hé", 3 bytes.
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if (!IsContinuation(text[i])) {
      if (seen == count) break;
      ++seen;
    }
  }
  return text.substr(0, i);
}

// The last `count` characters of `text`.
std::string_view Tail(std::string_view text, std::size_t count) {
  std::size_t i = text.size();
  // Walks back until count lead bytes are passed, so the result starts on a lead byte.
  for (std::size_t seen = 0; i > 0 && seen < count;) {
    --i;
    if (!IsContinuation(text[i])) ++seen;
  }
  return text.substr(i);
}

// Cuts `line` to at most `limit` characters.
void CutTo(std::string& line, std::size_t limit) {
  if (Width(line) <= limit) return;
  line.resize(Head(line, limit).size());
}

// `text` in at most `limit` characters, shortened in its middle.
std::string ShortenMiddle(std::string_view text, std::size_t limit) {
  if (Width(text) <= limit) return std::string(text);
  // Too narrow to keep both ends around "...", so the text is simply cut.
  if (limit < 5) return std::string(Head(text, limit));
  // For limit 10: keep 7, tail 3, head 4, giving 4 + "..." + 3 = 10 characters.
  const std::size_t keep = limit - 3;
  const std::size_t tail = keep / 2;
  return std::string(Head(text, keep - tail)) + "..." + std::string(Tail(text, tail));
}

std::string TimeText(double seconds) {
  // Rounded to whole seconds: 3725.4 gives "01:02:05". Hours do not wrap, so 100 hours gives
  // "100:00:00".
  const long s = static_cast<long>(std::lround(seconds));
  char text[32];
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  return text;
}

std::string SizeText(double bytes) {
  static constexpr const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  int unit = 0;
  // Divides by 1024 up to TB: 1536 gives "1.5 KB", while 1023 stays "1023 B" with no decimals.
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0)
    std::snprintf(text, sizeof text, "%.0f %s", bytes, kUnits[unit]);
  else
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  return text;
}

}  // namespace

GetProgress::GetProgress(GetOutput output, int slotCount)
    : output_(std::move(output)), rows_(static_cast<std::size_t>(std::max(slotCount, 0))) {}

std::string GetProgress::Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Control bytes, ESC among them, become '?', so a name cannot move the cursor or break the
    // block. Bytes from 0x80 pass, so UTF-8 survives.
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

std::optional<double> GetProgress::EngineSpeed(std::string_view text) {
  static constexpr std::string_view kUnit = " KB/Sec";
  // Only a number followed by " KB/Sec" parses: "12.5 KB/Sec" gives 12800 bytes/s. Anything else
  // is shown as given and counts 0 in the total speed.
  if (text.size() <= kUnit.size() || text.substr(text.size() - kUnit.size()) != kUnit) return std::nullopt;
  const std::string number(text.substr(0, text.size() - kUnit.size()));
  char* end = nullptr;
  const double kilobytes = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size() || !std::isfinite(kilobytes) || kilobytes < 0) return std::nullopt;
  return kilobytes * 1024;
}

std::string GetProgress::SpeedText(double bytesPerSecond) { return SizeText(bytesPerSecond) + "/s"; }

std::string GetProgress::SlotLine(int slot, const SlotRow& row, int columns) {
  const std::string prefix = "[" + std::to_string(slot + 1) + "] ";
  std::string rest;
  const bool data = !row.progress.empty();
  // The state text is shown only while the slot has no progress text.
  for (const std::string* part : {&row.state, &row.progress, &row.speed, &row.timeLeft}) {
    if (part->empty() || (data && part == &row.state)) continue;
    rest += "  ";
    rest += Printable(*part);
  }
  std::string caption = Printable(row.caption);
  if (columns > 1) {
    const std::size_t room = static_cast<std::size_t>(columns - 1);
    const std::size_t fixed = Width(prefix) + Width(rest);
    // The figures stay; the name gives way in its middle while it can.
    if (fixed + Width(caption) > room && fixed + 8 <= room) caption = ShortenMiddle(caption, room - fixed);
  }
  std::string line = prefix + caption + rest;
  // Kept one column short of the width, so a line never fills a terminal row.
  if (columns > 1) CutTo(line, static_cast<std::size_t>(columns - 1));
  return line;
}

std::string GetProgress::TotalLine(const GetTotals& totals, double bytesPerSecond, int columns) {
  std::string line = "Total: " + std::to_string(totals.filesDone) + " of " + std::to_string(totals.filesTotal) +
                     " files, " + SizeText(static_cast<double>(totals.bytesDone)) + ", " + SpeedText(bytesPerSecond);
  // The files left, taken as large as the finished ones were on average.
  if (totals.filesDone > 0 && totals.bytesDone > 0 && bytesPerSecond > 0 && totals.filesTotal > totals.filesDone) {
    const double perFile = static_cast<double>(totals.bytesDone) / totals.filesDone;
    line += ", " + TimeText(perFile * (totals.filesTotal - totals.filesDone) / bytesPerSecond) + " left";
  }
  if (columns > 1) CutTo(line, static_cast<std::size_t>(columns - 1));
  return line;
}

GetProgress::SlotRow* GetProgress::Row(int slot) {
  // Out-of-range slots are ignored by every Slot method.
  if (slot < 0 || slot >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[static_cast<std::size_t>(slot)];
}

// Outside a terminal no block is drawn, so nothing is marked dirty.
void GetProgress::Changed() { dirty_ = Terminal(); }

void GetProgress::SlotStarted(int slot, std::string caption) {
  if (SlotRow* row = Row(slot)) {
    *row = SlotRow{};
    row->active = true;
    row->caption = std::move(caption);
    Changed();
  }
}

void GetProgress::SlotState(int slot, std::string text) {
  if (SlotRow* row = Row(slot)) {
    row->state = std::move(text);
    Changed();
  }
}

void GetProgress::SlotProgress(int slot, std::string text) {
  if (!Terminal()) return;  // nobody sees it
  if (SlotRow* row = Row(slot)) {
    row->progress = std::move(text);
    Changed();
  }
}

void GetProgress::SlotSpeed(int slot, std::string text) {
  // Skipped off a terminal, so bytesPerSecond stays 0 there.
  if (!Terminal()) return;
  if (SlotRow* row = Row(slot)) {
    const std::optional<double> speed = EngineSpeed(text);
    row->bytesPerSecond = speed.value_or(0);
    row->speed = speed ? SpeedText(*speed) : std::move(text);
    Changed();
  }
}

void GetProgress::SlotTimeLeft(int slot, std::string text) {
  if (!Terminal()) return;
  if (SlotRow* row = Row(slot)) {
    row->timeLeft = std::move(text);
    Changed();
  }
}

void GetProgress::SlotEnded(int slot) {
  if (SlotRow* row = Row(slot)) {
    *row = SlotRow{};
    Changed();
  }
}

void GetProgress::SetActivity(std::string text) {
  activity_ = std::move(text);
  Changed();
}

void GetProgress::SetTotals(const GetTotals& totals) {
  totals_ = totals;
  Changed();
}

// 0 without a columns callback; lines are then not cut.
int GetProgress::Columns() const { return output_.columns ? output_.columns() : 0; }

std::vector<std::string> GetProgress::BlockLines() const {
  const int columns = Columns();
  int height = output_.rows ? output_.rows() : 0;
  if (height <= 0) height = kDefaultRows;
  // Room for one printed line above the block, so moving up never scrolls
  // past the top of the screen.
  std::size_t limit = static_cast<std::size_t>(std::max(1, height - 2));
  std::vector<std::string> lines;
  if (!activity_.empty()) {
    std::string line = Printable(activity_);
    if (columns > 1) line = ShortenMiddle(line, static_cast<std::size_t>(columns - 1));
    lines.push_back(std::move(line));
  }
  double speed = 0;
  std::size_t busy = 0;
  for (const SlotRow& row : rows_) {
    speed += row.bytesPerSecond;
    busy += row.active ? 1 : 0;
  }
  const bool total = totals_.filesTotal > 1;
  const std::size_t reserved = lines.size() + (total ? 1 : 0);
  // The slot rows get what is left, at least one. With 24 rows, limit is 22; an activity line and
  // a total leave 20.
  limit = limit > reserved ? limit - reserved : 1;
  // Busy slots only; when they are more than the lines, a count of the rest.
  std::size_t shown = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (!rows_[i].active) continue;
    // When more slots are busy than fit, the last line goes to the count. With limit 20 and 25
    // busy slots, 19 rows are shown plus "6 more transferring".
    if (shown + 1 == limit && busy > limit) break;
    if (shown == limit) break;
    lines.push_back(SlotLine(static_cast<int>(i), rows_[i], columns));
    ++shown;
  }
  if (shown < busy) {
    std::string more = std::to_string(busy - shown) + " more transferring";
    if (columns > 1) CutTo(more, static_cast<std::size_t>(columns - 1));
    lines.push_back(std::move(more));
  }
  // A total only when the run has more than one file.
  if (total) lines.push_back(TotalLine(totals_, speed, columns));
  return lines;
}

int GetProgress::DrawnRows() const {
  const int columns = Columns();
  int rows = 0;
  for (const std::size_t width : drawnWidths_) {
    // A line as wide as the terminal or wider wraps once the width shrank.
    rows += columns > 0 && width > 0 ? static_cast<int>((width + static_cast<std::size_t>(columns) - 1) /
                                                        static_cast<std::size_t>(columns))
                                     : 1;
  }
  return rows;
}

std::string GetProgress::MoveToBlock() const {
  const int rows = DrawnRows();
  // ESC[nA moves up n rows and \r returns to the first column, the block's top-left.
  return rows > 0 ? "\x1b[" + std::to_string(rows) + "A\r" : std::string();
}

std::string GetProgress::EraseBlock() {
  if (drawnWidths_.empty()) return {};
  // ESC[J clears to the end of the screen; with the widths cleared, the next draw moves up
  // nothing.
  std::string seq = MoveToBlock() + "\x1b[J";
  drawnWidths_.clear();
  return seq;
}

std::string GetProgress::DrawBlock() {
  // Drawn over the old block in place, so it does not flicker; after a
  // change of width the old block is cleared first, since its lines may
  // wrap differently now.
  const int columns = Columns();
  std::string seq = MoveToBlock();
  if (columns != drawnColumns_ && !drawnWidths_.empty()) seq += "\x1b[J";
  const std::size_t before = drawnWidths_.size();
  drawnWidths_.clear();
  const std::vector<std::string> lines = BlockLines();
  for (const std::string& line : lines) {
    // Each row is cleared before it is written, so shorter text leaves no remnants.
    seq += "\x1b[2K";
    seq += line;
    seq += '\n';
    drawnWidths_.push_back(Width(line));
  }
  // A block that lost lines clears the old rows left below it.
  if (lines.size() < before) seq += "\x1b[J";
  drawnColumns_ = columns;
  dirty_ = false;
  return seq;
}

void GetProgress::Draw(std::string_view bytes) {
  if (bytes.empty()) return;
  // The block stays on whichever stream BlockOnOut chooses, so moving the cursor and drawing use
  // the same stream.
  if (BlockOnOut())
    output_.out(bytes);
  else
    output_.err(bytes);
}

void GetProgress::Line(std::string_view text) {
  std::string line = Printable(text);
  line += '\n';
  if (!BlockOnOut()) {
    // Plain output; a block on the standard error is not in its way.
    output_.out(line);
    return;
  }
  // Drawn again only if a block was on screen; otherwise just the line goes out.
  const bool redraw = !drawnWidths_.empty();
  std::string seq = EraseBlock() + line;
  if (redraw) seq += DrawBlock();
  output_.out(seq);
}

void GetProgress::ErrorLine(std::string_view text) {
  std::string line = Printable(text);
  line += '\n';
  // No block on screen, so nothing needs moving.
  if (drawnWidths_.empty()) {
    output_.err(line);
    return;
  }
  // The block shares the standard error, so erase, line and redraw go out in one write.
  if (!BlockOnOut()) {
    output_.err(EraseBlock() + line + DrawBlock());
    return;
  }
  // The standard error is not on the terminal, so the line cannot disturb the block.
  if (!output_.errOnTerminal) {
    output_.err(line);
    return;
  }
  // Both streams are on the terminal: erase through out, the line through err, then redraw through
  // out, in that order, so the line lands where the block was.
  output_.out(EraseBlock());
  output_.err(line);
  output_.out(DrawBlock());
}

void GetProgress::Refresh() {
  if (!Terminal()) return;
  // A change of width forces a redraw even when nothing else changed.
  if (!dirty_ && Columns() == drawnColumns_) return;
  Draw(DrawBlock());
}

void GetProgress::Finish() {
  if (!Terminal()) return;
  Draw(EraseBlock());
  // Cleared so that Refresh draws nothing more until a row or the width changes.
  dirty_ = false;
}

}  // namespace get

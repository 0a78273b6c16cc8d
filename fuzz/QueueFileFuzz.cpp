// The kept queue's reader on arbitrary text. It never reads outside its
// input; what it gives back writes to a text that reads back whole and the
// same, and that text is written again letter for letter (one spelling per
// queue, whichever version the writer picks); and a text cut anywhere gives
// back a first part of what the whole gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "session/QueueFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const session::TQueueFileRead read = session::ReadQueueFile(text);
  if (read.Damaged != (read.DamagedLine != 0) || read.Damaged == read.Problem.empty()) std::abort();
  if (!read.HasRunState && read.Queue.Running) std::abort();

  const std::string again = session::QueueFileText(read.Queue);
  const session::TQueueFileRead reread = session::ReadQueueFile(again);
  if (reread.Damaged || !reread.HasRunState || !(reread.Queue == read.Queue)) std::abort();
  if (session::QueueFileText(reread.Queue) != again) std::abort();

  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const session::TQueueFileRead part = session::ReadQueueFile(text.substr(0, cut));
  if (!read.Damaged && cut < size && !part.Damaged) std::abort();
  if (part.Queue.Entries.size() > read.Queue.Entries.size()) std::abort();
  for (std::size_t i = 0; i < part.Queue.Entries.size(); ++i)
    if (!(part.Queue.Entries[i] == read.Queue.Entries[i])) std::abort();
  return 0;
}

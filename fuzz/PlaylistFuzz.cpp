// The two playlist readers on arbitrary text: the viewer's .m3u reader and
// the start-up import. Neither reads outside its input; the reader gives the
// same list whether the text comes whole or in two pieces cut anywhere, and
// its list saves to a text that loads back to the same entries, titles and
// marks; the import hands over only trimmed local paths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/Startup.h"
#include "viewer/Playlist.h"

namespace {

class CheckingSink final : public shell::PlaylistSink {
 public:
  void AddEntry(const std::string& path) override {
    if (path.empty() || path.front() == '#' || path.find("://") != std::string::npos ||
        path.find("www.") != std::string::npos)
      std::abort();
    if (static_cast<unsigned char>(path.front()) <= ' ' || static_cast<unsigned char>(path.back()) <= ' ')
      std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  viewer::TPlaylist list;
  const std::optional<bool> loop = list.LoadText(text);
  for (const viewer::TPlaylistEntry& entry : list.Entries())
    if (entry.text.empty() || entry.text.front() == '#' || entry.text.find_first_of("\r\n") != std::string::npos ||
        entry.info.find_first_of("\r\n") != std::string::npos)
      std::abort();

  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  viewer::TPlaylistReader pieces;
  pieces.Feed(text.substr(0, cut));
  pieces.Feed(text.substr(cut));
  pieces.Finish();
  if (pieces.Loop() != loop || pieces.Entries().size() != list.Entries().size()) std::abort();
  for (std::size_t i = 0; i < pieces.Entries().size(); ++i) {
    const viewer::TPlaylistEntry& a = pieces.Entries()[i];
    const viewer::TPlaylistEntry& b = list.Entries()[i];
    if (a.text != b.text || a.info != b.info || a.checked != b.checked) std::abort();
  }

  viewer::TPlaylist again;
  const std::optional<bool> loopAgain = again.LoadText(list.SaveText({true, loop.value_or(false)}));
  if (again.Count() != list.Count() || loopAgain != loop.value_or(false)) std::abort();
  for (int i = 0; i < list.Count(); ++i) {
    const viewer::TPlaylistEntry& a = again.Entry(i);
    const viewer::TPlaylistEntry& b = list.Entry(i);
    if (a.text != b.text || a.Title() != b.Title() || a.checked != b.checked ||
        viewer::DisplayName(a) != viewer::DisplayName(b))
      std::abort();
  }

  CheckingSink sink;
  shell::ImportPlaylistText(text, sink);
  return 0;
}

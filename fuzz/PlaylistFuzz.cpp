// The two playlist readers on arbitrary text: the viewer's .m3u loader and
// the start-up import. Neither reads outside its input; the loader's list
// saves to a text that loads back to the same entries, and the import hands
// over only trimmed local paths.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
  list.LoadText(text);
  for (const viewer::TPlaylistEntry& entry : list.Entries())
    if (entry.checked || entry.text.find_first_of("\r\n") != std::string::npos) std::abort();
  viewer::TPlaylist again;
  again.LoadText(list.SaveText());
  if (again.Count() != list.Count()) std::abort();
  for (int i = 0; i < list.Count(); ++i)
    if (again.Entry(i).text != list.Entry(i).text) std::abort();

  CheckingSink sink;
  shell::ImportPlaylistText(text, sink);
  return 0;
}

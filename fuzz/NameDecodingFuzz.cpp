// The names the network offers, on arbitrary bytes: a Content-Disposition
// value and an address's last segment. Neither reads outside its input; an
// offered name is UTF-8 and holds no folder and no control character; a
// decoded segment is either the one written or UTF-8; and a name made safe
// fits the file system and stays in its folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "download/DownloadTarget.h"
#include "download/NameDecoding.h"

namespace {

bool HoldsFolderOrControl(std::string_view name) {
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

void CheckSafe(std::string_view name) {
  const std::string safe = download::SafeFileName(name);
  if (safe.find('/') != std::string::npos || safe.find('\0') != std::string::npos) std::abort();
  if (safe == "." || safe == ".." || safe.size() + download::kTempSuffix.size() > download::kMaxFileNameBytes)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string offered = download::ContentDispositionFileName(text);
  if (!download::IsValidUtf8(offered) || HoldsFolderOrControl(offered)) std::abort();
  CheckSafe(offered);

  const std::string decoded = download::DecodeAddressName(text);
  if (decoded != text && !download::IsValidUtf8(decoded)) std::abort();
  if (decoded.size() > text.size()) std::abort();
  CheckSafe(decoded);

  // The same bytes as an address's path and as the answer's offer: the file
  // stays in the site folder whatever they hold.
  const base::TQueueEntry entry{"n", "http://host/" + std::string(text), base::TEntryOrigin::Direct, {}};
  const download::TDownloadTarget target = download::ComputeDownloadTarget(entry, "/out/");
  const std::string folder = "/out/host/";
  if (target.TargetPath != folder + target.FileName || target.FileName.find('/') != std::string::npos) std::abort();
  const std::string finished = download::FinishedPath(target, "video/mp4", text);
  if (finished.rfind(folder, 0) != 0 || finished.find('/', folder.size()) != std::string::npos) std::abort();
  if (finished.size() == folder.size()) std::abort();
  return 0;
}

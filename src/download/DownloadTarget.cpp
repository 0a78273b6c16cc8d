#include "download/DownloadTarget.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <random>

#include "base/SiteFolderName.h"
#include "base/TextRoutines.h"
#include "download/NameDecoding.h"
#include "download/YouTubeEntry.h"

namespace download {

std::string PathExtension(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(path.substr(dot));
}

std::string ChangePathExtension(std::string_view path, std::string_view ext) {
  const std::string current = PathExtension(path);
  return std::string(path.substr(0, path.size() - current.size())) + std::string(ext);
}

namespace {

// The start of the UTF-8 character that holds byte `at` of `text`, so that a
// cut there leaves whole characters. A character has at most three bytes
// after its first: a longer run of such bytes is no UTF-8, and is cut where
// asked rather than emptied.
std::size_t CharacterStart(std::string_view text, std::size_t at) {
  const std::size_t asked = at;
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) {
    if (asked - at == 3) return asked;
    --at;
  }
  return at;
}

// `stem` cut to at most `room` bytes, at a character boundary.
std::string_view CutStem(std::string_view stem, std::size_t room) {
  if (stem.size() <= room) return stem;
  return stem.substr(0, CharacterStart(stem, room));
}

// Bytes the name's extension takes in the longer of the file's two names: its
// own and the ".$$$" one written while the body arrives (the name with
// ".$$$" appended).
std::size_t ExtensionRoom(std::string_view ext) { return ext.size() + kTempSuffix.size(); }

// The longest a stream's file names go beyond its stem: ".audio.$$$.journal"
// and ".mp4.ffmpeg.log.99" are 18 bytes.
constexpr std::size_t kStreamNameRoom = 18;

}  // namespace

std::string FitFileName(std::string_view name) {
  std::string ext = PathExtension(name);
  std::string_view stem = name.substr(0, name.size() - ext.size());
  if (stem.size() + ExtensionRoom(ext) <= kMaxFileNameBytes) return std::string(name);
  // An "extension" that leaves no room for a name is none.
  if (ExtensionRoom(ext) >= kMaxFileNameBytes) {
    ext.clear();
    stem = name;
  }
  std::string fitted(CutStem(stem, kMaxFileNameBytes - ExtensionRoom(ext)));
  fitted.append(ext);
  return fitted;
}

std::string SiteFolderOf(std::string_view address) {
  const std::string name = base::SiteFolderName(address);
  return name.empty() ? std::string() : name + "/";
}

std::string SafeFileName(std::string_view name) {
  std::string safe = base::SanitizeFileName(name);
  // A NUL (a title with "%00") would cut the path short when it is opened.
  for (char& c : safe)
    if (c == '\0') c = '_';
  // Longer names are refused by the file system.
  safe = FitFileName(safe);
  if (safe.empty() || safe == "." || safe == "..") return {};
  return safe;
}

std::string AddressFileName(std::string_view address) {
  std::string path = base::AddressWithoutUserInfo(address);
  const auto query = path.find_first_of("?#");
  if (query != std::string::npos) path.erase(query);
  // An address that ends at its host has no path, and so no name: the
  // host is the site folder's name, never the file's.
  const auto scheme = path.find("://");
  if (scheme != std::string::npos && path.find('/', scheme + 3) == std::string::npos) return {};
  return DecodeAddressName(base::UrlFileName(path));
}

TDownloadTarget ComputeDownloadTarget(const base::TQueueEntry& entry, std::string_view outputDir) {
  TDownloadTarget t;
  t.Address = entry.Address;
  std::string fileName;
  if (IsYouTubeEntry(entry)) {
    fileName = entry.Name + ".flv";
  } else {
    // From the address rather than the whole entry, so that a name that kept
    // a "?" cannot move the file elsewhere.
    fileName = AddressFileName(t.Address);
    t.NamedByAddress = !PathExtension(fileName).empty();
  }
  // The folder comes from the address without credentials, query and
  // fragment, as the page scanner names it.
  t.SiteFolder = SiteFolderOf(t.Address);
  t.FileName = SafeFileName(fileName);
  if (t.FileName.empty()) t.FileName = "index.html";
  t.TargetPath = std::string(outputDir) + t.SiteFolder + t.FileName;
  t.TempPath = t.TargetPath + std::string(kTempSuffix);
  return t;
}

namespace {

// `name` without its extension when that is one of `extensions` (any case).
std::string WithoutExtension(std::string name, std::initializer_list<std::string_view> extensions) {
  const std::string ext = base::LowerCase(PathExtension(name));
  for (std::string_view known : extensions)
    if (ext == known) name.resize(name.size() - ext.size());
  return name;
}

}  // namespace

TDownloadTarget ComputeStreamTarget(const base::TQueueEntry& entry, std::string_view outputDir) {
  TDownloadTarget t;
  t.Address = entry.Address;
  const std::string_view name = std::string_view(entry.Name).substr(0, entry.Name.find('?'));
  std::string stem;
  const std::string nameExtension = base::LowerCase(PathExtension(name));
  if (!name.empty() && nameExtension != ".m3u8" && nameExtension != ".mpd") {
    // A page link's own name (a title, a file name that is not the playlist).
    stem = WithoutExtension(std::string(name), {".mp4", ".ts"});
  } else {
    // The playlist's folder names the stream; "index.m3u8" names nothing.
    const std::string_view address = entry.Address;
    const std::string_view path = address.substr(0, address.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    const std::size_t scheme = path.find("://");
    if (slash != std::string_view::npos && (scheme == std::string_view::npos || slash > scheme + 2))
      stem = AddressFileName(path.substr(0, slash));
    if (stem.empty()) stem = WithoutExtension(AddressFileName(address), {".m3u8", ".mpd"});
  }
  t.SiteFolder = SiteFolderOf(t.Address);
  // A stream writes more files beside its own than one file does (the
  // audio track, journals, ffmpeg's part and log, perhaps numbered): the
  // longest of them must fit too, so a long title gives way.
  stem = std::string(CutStem(stem, kMaxFileNameBytes - kStreamNameRoom - kUniqueNumberBytes));
  t.FileName = SafeFileName(stem.empty() ? std::string() : stem + ".mp4");
  if (t.FileName.empty()) t.FileName = "stream.mp4";
  t.TargetPath = std::string(outputDir) + t.SiteFolder + t.FileName;
  t.TempPath = t.TargetPath + std::string(kTempSuffix);
  return t;
}

std::string ExtensionForContentType(std::string_view contentType) {
  const std::string type = base::LowerCase(base::Trim(contentType.substr(0, contentType.find(';'))));
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"video/mp4", ".mp4"}, {"video/webm", ".webm"}, {"audio/mpeg", ".mp3"}, {"audio/mp4", ".m4a"}};
  for (const auto& [known, ext] : kTypes)
    if (type == known) return std::string(ext);
  return {};
}

bool IsWebPageType(std::string_view contentType) {
  return base::LowerCase(base::Trim(contentType.substr(0, contentType.find(';')))) == "text/html";
}

std::string FinishedPath(const TDownloadTarget& target, std::string_view contentType,
                         std::string_view contentDisposition) {
  std::string path = target.TempPath;
  if (path.size() >= kTempSuffix.size() && path.compare(path.size() - kTempSuffix.size(), kTempSuffix.size(), kTempSuffix) == 0)
    path.resize(path.size() - kTempSuffix.size());
  if (!target.NamedByAddress && !contentDisposition.empty()) {
    std::string offered = ContentDispositionFileName(contentDisposition);
    if (!offered.empty() && PathExtension(offered).empty()) offered += ExtensionForContentType(contentType);
    offered = SafeFileName(offered);
    // A name ending like a file still being written would hide the file
    // from the views and be taken for another transfer's part.
    const bool looksUnfinished = offered.size() >= kTempSuffix.size() &&
                                 offered.compare(offered.size() - kTempSuffix.size(), kTempSuffix.size(), kTempSuffix) == 0;
    if (!offered.empty() && !looksUnfinished) return path.substr(0, path.rfind('/') + 1) + offered;
  }
  if (PathExtension(target.TargetPath).empty()) path += ExtensionForContentType(contentType);
  return path;
}

std::string UniqueFileName(const std::string& path) {
  auto dot = path.rfind('.');
  // A dot in a folder's name is no extension: numbering there would name
  // another folder.
  const auto lastSlash = path.rfind('/');
  if (dot != std::string::npos && lastSlash != std::string::npos && dot < lastSlash) dot = std::string::npos;
  std::string part = dot == std::string::npos ? path : path.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : path.substr(dot);
  // The number and the ".$$$" name must still fit a long name: its stem gives
  // way.
  const std::size_t stemStart = lastSlash == std::string::npos ? 0 : lastSlash + 1;
  const std::size_t reserve = kUniqueNumberBytes + ExtensionRoom(ext);
  if (reserve < kMaxFileNameBytes) {
    const std::string_view stem = std::string_view(part).substr(stemStart);
    part.resize(stemStart + CutStem(stem, kMaxFileNameBytes - reserve).size());
  }
  std::mt19937 rng(static_cast<std::mt19937::result_type>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count()));
  std::uniform_int_distribution<int> number(1, 29000);
  struct stat st {};
  for (int attempt = 0;; ++attempt) {
    std::string candidate = part + "_" + std::to_string(number(rng)) + ext;
    if (::stat(candidate.c_str(), &st) != 0) return candidate;
    // All 29000 names taken is practically impossible; widen the range
    // rather than loop forever.
    if (attempt > 100000) number = std::uniform_int_distribution<int>(1, 2000000000);
  }
}

}  // namespace download

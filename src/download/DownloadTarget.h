// Where a queue entry is stored: the file name, the site folder under the
// output folder, the target path and the ".$$$" path written while the body
// arrives. Pure text work; the download client does the file system steps.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/QueueEntry.h"

namespace download {

struct TDownloadTarget {
  std::string Address;     // what is requested
  std::string FileName;    // sanitised
  std::string SiteFolder;  // "host/" (":" of a port as "_"), or empty
  std::string TargetPath;  // OutputDir + SiteFolder + FileName
  std::string TempPath;    // TargetPath + ".$$$": each file's own
  // The address (or a YouTube title) gave the name and its extension; when
  // it did not, the answer's Content-Disposition may name the file.
  bool NamedByAddress = true;
};

// What the name of a file being written ends with; the views hide it.
inline constexpr std::string_view kTempSuffix = ".$$$";

// The extension of a path: from the last "." after the last "/", the dot
// included; empty when there is none.
std::string PathExtension(std::string_view path);
// `path` with its extension replaced by `ext` (appended when it has none).
std::string ChangePathExtension(std::string_view path, std::string_view ext);

// The longest file name the file systems take, in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;
// What UniqueFileName adds to a name at most: "_" and up to 10 digits.
inline constexpr std::size_t kUniqueNumberBytes = 11;

// A file name that fits kMaxFileNameBytes also in its ".$$$" form: a longer
// one loses the end of its stem, at a UTF-8 character boundary, and keeps its
// extension (an extension too long to leave room for a stem goes as well).
std::string FitFileName(std::string_view name);

// The site folder of an address, "/" at its end: the folder the page scanner
// prepares for it (base::SiteFolderName); empty when the address names none.
std::string SiteFolderOf(std::string_view address);

// A name from the network made fit for the disk, as every stored name is:
// separators and the characters file names may not hold replaced
// (base::SanitizeFileName), a NUL as "_", and fitted (FitFileName). Empty for
// a name that would be its folder or the folder's parent ("", ".", "..").
std::string SafeFileName(std::string_view name);

// The file name an address gives, not yet made safe: the last segment of its
// path (credentials, query and fragment aside), decoded as DecodeAddressName
// allows; empty when there is no path or it ends in "/".
std::string AddressFileName(std::string_view address);

// Builds the paths of an entry under `outputDir` (ending "/"): the file name
// comes from the address, "index.html" when it names none (YouTube entries
// keep their title with ".flv").
TDownloadTarget ComputeDownloadTarget(const base::TQueueEntry& entry, std::string_view outputDir);

// Builds the paths of an HLS stream's entry: "<name>.mp4", the name being
// the entry's when it is not a playlist's file name (".m3u8"), else the last
// folder of the address's path before the playlist ("/shows/harbour/
// index.m3u8": "harbour"), else the playlist's name without ".m3u8"; made
// safe as every stored name is.
TDownloadTarget ComputeStreamTarget(const base::TQueueEntry& entry, std::string_view outputDir);

// The extension a file without one takes from its response's Content-Type:
// ".mp4" for video/mp4, ".webm" for video/webm, ".mp3" for audio/mpeg, ".m4a"
// for audio/mp4 (parameters, blanks and letter case aside); empty for every
// other type.
std::string ExtensionForContentType(std::string_view contentType);

// Whether a Content-Type names a web page (text/html, parameters, blanks and
// letter case aside): the answer a link to a clip gets from a login wall, an
// error page served as a success or a page the link only looked like a clip.
bool IsWebPageType(std::string_view contentType);

// The name a finished transfer's ".$$$" file takes: its own without
// ".$$$", and, when the target's name has no extension, with
// ExtensionForContentType(contentType) added. A target the address did not
// name takes the name `contentDisposition` offers instead, made safe (and
// given the Content-Type's extension when it has none), in the same folder.
std::string FinishedPath(const TDownloadTarget& target, std::string_view contentType,
                         std::string_view contentDisposition = {});

// part + "_" + a random number from 1 to 29000 + extension, split at the last
// "." of the whole path, repeated until no file of that name exists; a file
// name without a "." (the last one being in a folder's name) gets the number
// at its end. A name too long for the number and the ".$$$" form loses the
// end of its part.
std::string UniqueFileName(const std::string& path);

}  // namespace download

// The outside converter: where it is found, and the command line it gets for
// one file. For the classic formats (flv, mpeg, mpg, mov, avi, wmv) the
// converter is given the source and the output and nothing else: the
// output's extension alone chooses the format. The formats people keep today
// name their codecs: mp4 (H.264 and AAC), webm (VP9 and Opus), mkv (the
// streams copied, not re-encoded), mp3 and m4a (the sound alone).
#pragma once

#include <string>
#include <vector>

#include "platform/Process.h"

namespace transcoder {

// The converter's file name.
inline constexpr const char* kConverterName = "ffmpeg";

// `folder` + "ffmpeg" when that is an executable file; else the first
// executable "ffmpeg" in the folders of `pathVariable` (colon-separated, an
// empty entry meaning the current folder; null or empty: none); else
// `folder` + "ffmpeg" all the same, which then fails to start and is
// reported as such. `folder` ends with "/".
std::string FindConverter(const std::string& folder, const char* pathVariable);
// FindConverter for the running program's folder and the PATH of our
// environment.
std::string DefaultConverterPath();

// `source` with the extension of its file name replaced by `extension`
// (".avi"); a file name without one gets it appended. A dot that begins the
// file name (".clip") marks a hidden file, not an extension.
std::string OutputPath(const std::string& source, const std::string& extension);

// The options between the source and the output for an output of this
// extension (".mp4"); none for the classic formats.
std::vector<std::string> FormatOptions(const std::string& extension);

// The arguments after the converter's name: "-i", source, the output's
// format options, output.
std::vector<std::string> ConverterArguments(const std::string& source, const std::string& output);

// The whole start of one conversion: the converter, its arguments (a relative
// source made absolute against our current folder), and the converter's own
// folder as the working folder.
platform::ProcessOptions ConverterStart(const std::string& converterPath, const std::string& source,
                                        const std::string& extension);

// The folder part of `path`, ending with "/"; "" when it has none.
std::string FolderOf(const std::string& path);
// The file name part of `path` (after the last "/").
std::string FileNameOf(const std::string& path);

}  // namespace transcoder

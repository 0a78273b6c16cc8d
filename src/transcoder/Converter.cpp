/*
 * Locates the external converter program and builds the command that turns a downloaded file into
 * another container or format. FindConverter looks beside the program first, then along a
 * colon-separated search path. ConverterStart combines its result with an absolute source and
 * output path, the per-extension options from FormatOptions, and the converter's own folder as the
 * working folder. The path helpers here split on "/" only.
 */
#include "transcoder/Converter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/ProgramPaths.h"

namespace transcoder {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // Requires both a regular file and execute permission for this process, so a directory with the
  // right name is refused.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string FindConverter(const std::string& folder, const char* pathVariable) {
  // `folder` is joined directly to the name, with no slash added between them.
  const std::string beside = folder + kConverterName;
  if (IsExecutableFile(beside)) return beside;
  const std::string dirs = pathVariable ? pathVariable : "";
  std::size_t pos = 0;
  // An empty or absent PATH skips the search. Example: "/usr/bin::/bin" tries "/usr/bin/", then
  // "./", then "/bin/".
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':', pos);
    const std::string dir = dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    const std::string candidate = (dir.empty() ? std::string("./") : platform::WithTrailingSlash(dir)) + kConverterName;
    // An empty entry stands for the current folder; the worker changes
    // folder for the converter, so the path is made absolute now.
    if (IsExecutableFile(candidate)) return platform::AbsolutePath(candidate);
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  // When nothing is found, the path beside the program is returned anyway, even though it is not
  // an executable file.
  return beside;
}

std::string DefaultConverterPath() { return FindConverter(platform::ExecutableFolder(), std::getenv("PATH")); }

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // Keeps the trailing slash: "/a/b/c.ts" gives "/a/b/", and a bare name gives an empty string.
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string OutputPath(const std::string& source, const std::string& extension) {
  const std::size_t nameStart = FolderOf(source).size();
  const std::size_t dot = source.rfind('.');
  // The dot must lie inside the file name. "/a.b/c" becomes "/a.b/c.mp4", and ".hidden" becomes
  // ".hidden.mp4" rather than losing its name.
  if (dot == std::string::npos || dot <= nameStart) return source + extension;
  // Example: "/a/b/c.ts" with ".mp4" gives "/a/b/c.mp4".
  return source.substr(0, dot) + extension;
}

std::vector<std::string> FormatOptions(const std::string& extension) {
  // Only errors on standard error, so that its last line is the reason a
  // conversion failed.
  if (extension == ".mp4")
    return {"-v", "error", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "+faststart"};
  if (extension == ".webm")
    return {"-v", "error", "-c:v", "libvpx-vp9", "-row-mt", "1", "-deadline", "good", "-cpu-used", "4", "-c:a", "libopus"};
  // The .mkv options keep every input stream and copy it without re-encoding. The .mp3 and .m4a
  // options drop the picture with -vn.
  if (extension == ".mkv") return {"-v", "error", "-map", "0", "-c", "copy"};
  if (extension == ".mp3") return {"-v", "error", "-vn", "-c:a", "libmp3lame", "-q:a", "2"};
  if (extension == ".m4a") return {"-v", "error", "-vn", "-c:a", "aac"};
  return {};
}

std::vector<std::string> ConverterArguments(const std::string& source, const std::string& output) {
  std::vector<std::string> arguments = {"-i", source};
  // OutputPath with an empty extension strips the extension, so what is left over is the extension
  // itself: "/x/c.mp4" gives ".mp4". An unknown or missing extension yields no options.
  const std::vector<std::string> options = FormatOptions(output.substr(OutputPath(output, "").size()));
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(output);
  return arguments;
}

platform::ProcessOptions ConverterStart(const std::string& converterPath, const std::string& source,
                                        const std::string& extension) {
  platform::ProcessOptions options;
  options.program = converterPath;
  // The converter runs in its own folder: a relative source would be looked
  // for there.
  const std::string absolute = platform::AbsolutePath(source);
  // The output is derived from the absolute source, so it lands beside the source rather than in
  // the converter's folder.
  options.arguments = ConverterArguments(absolute, OutputPath(absolute, extension));
  options.workingFolder = FolderOf(converterPath);
  return options;
}

}  // namespace transcoder

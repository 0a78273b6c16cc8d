/*
 * Turns start-up arguments and forwarded arguments into playlist entries. Each path's extension is
 * tested: playable files go straight to the PlaylistSink, and ".m3u" files are imported line by
 * line. Import splits text at every CR or LF, trims each line, and drops blanks, comments and web
 * addresses before handing a line to the sink. ImportPlaylistFile reads in fixed-size chunks and
 * carries an unfinished line over to the next chunk, so the sink receives the same lines as
 * ImportPlaylistText would give for the whole text.
 */
#include "shell/Startup.h"

#include <cstdio>
#include <memory>

#include "base/TextRoutines.h"
#include "platform/FileSystem.h"

namespace shell {

namespace {

void ImportPlaylistLine(std::string_view raw, PlaylistSink& sink) {
  std::string line = base::Trim(raw);
  if (line.empty() || line[0] == '#') return;
  if (line.find("://") != std::string::npos || line.find("www.") != std::string::npos) return;
  sink.AddEntry(line);
}

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Hands every complete line of `text` to the sink and returns the unfinished
// rest. A CR LF pair yields an empty line between them, which is skipped.
std::string_view ImportCompleteLines(std::string_view text, PlaylistSink& sink) {
  // Every CR or LF ends a line, and from marks where the current line starts. Example: for "a",
  // CR, LF, "b", the line "a" is imported, the empty piece between CR and LF is dropped, and "b"
  // is returned for the caller to finish.
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsLineEnd(text[i])) continue;
    ImportPlaylistLine(text.substr(from, i - from), sink);
    from = i + 1;
  }
  return text.substr(from);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

const std::vector<std::string>& PlayableExtensions() {
  static const std::vector<std::string> extensions = {
      ".divx", ".xvid", ".mpeg-4", ".mpeg4", ".qt", ".mov", ".mjpeg", ".dv", ".flv",
      ".mp4",  ".mpg",  ".mpeg",   ".mp3",   ".avi", ".wmv", ".wma",  ".au",
      // What pages offer today, all of it played by libVLC.
      ".webm", ".mkv", ".m4v", ".ogv", ".3gp", ".3g2", ".ts", ".m2ts", ".mts", ".vob", ".f4v", ".asf",
      ".rm", ".rmvb", ".m4a", ".aac", ".ogg", ".oga", ".opus", ".flac", ".wav", ".mka", ".mp2", ".mpga",
      ".ac3", ".amr", ".aiff", ".wv", ".ape"};
  return extensions;
}

std::string LowerCaseExtension(std::string_view path) {
  std::size_t dot = path.rfind('.');
  std::size_t slash = path.rfind('/');
  // A dot that comes before the last slash belongs to a folder name, so "/a.b/file" has no
  // extension and gives "".
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return base::LowerCase(path.substr(dot));
}

bool IsPlayableFile(std::string_view path) {
  std::string extension = LowerCaseExtension(path);
  if (extension.empty()) return false;
  for (const std::string& entry : PlayableExtensions())
    if (entry.find(extension) != std::string::npos) return true;
  return false;
}

void ImportPlaylistText(std::string_view text, PlaylistSink& sink) {
  std::string_view rest = ImportCompleteLines(text, sink);
  // The last line of the text needs no line end: whatever follows the final CR or LF is imported
  // as one more line.
  ImportPlaylistLine(rest, sink);
}

void ImportPlaylistFile(const std::string& path, PlaylistSink& sink) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return;
  std::string pending;
  // Only the text up to a chunk's last line end is split into lines. The piece after it waits in
  // pending for the next chunk, so a line cut by a chunk boundary still reaches the sink whole.
  char buffer[16384];
  while (true) {
    std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    if (got > 0) {
      std::string_view chunk(buffer, got);
      std::size_t lastEnd = chunk.find_last_of("\r\n");
      if (lastEnd == std::string_view::npos) {
        pending.append(chunk);  // still inside one line
      } else {
        // pending now ends with a line end, so ImportCompleteLines leaves no rest and its return
        // value can be dropped.
        pending.append(chunk.substr(0, lastEnd + 1));
        ImportCompleteLines(pending, sink);
        pending.assign(chunk.substr(lastEnd + 1));
      }
    }
    // A full buffer always loops for more. When the file ends exactly at a chunk boundary, the
    // next read returns 0 and sets the end-of-file flag.
    if (got < sizeof buffer) {
      // A read error drops the unfinished line; the end of the file ends it.
      if (std::ferror(file.get())) return;
      if (std::feof(file.get())) break;
    }
  }
  // A file whose last line has no line end has that line imported here.
  ImportPlaylistLine(pending, sink);
}

void HandleForwardedArgument(const std::string& text, PlaylistSink& sink) {
  // The playable test comes first. ".m3u" is contained in no entry of PlayableExtensions, so
  // playlist files reach the import branch.
  if (IsPlayableFile(text)) {
    sink.AddEntry(text);
  } else if (LowerCaseExtension(text) == ".m3u") {
    ImportPlaylistFile(text, sink);
  }
}

void HandleArguments(const std::vector<std::string>& arguments, PlaylistSink& sink) {
  for (const std::string& argument : arguments) HandleForwardedArgument(argument, sink);
}

bool HasUpdateSkipSwitch(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments)
    if (base::Trim(argument) == "/r") return true;
  return false;
}

std::string ResolveArgumentPath(const std::string& argument, const std::string& currentFolder) {
  // An empty argument, one starting with '/', and any argument given without a current folder are
  // all returned unchanged.
  if (argument.empty() || argument[0] == '/' || currentFolder.empty()) return argument;
  std::string absolute = currentFolder;
  if (absolute.back() != '/') absolute.push_back('/');
  absolute += argument;
  // The joined path is used only when it exists. A name that exists nowhere relative to the folder
  // is returned exactly as given.
  return platform::FileExists(absolute) ? absolute : argument;
}

}  // namespace shell

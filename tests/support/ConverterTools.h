// The real ffmpeg and ffprobe for the transcoder's tests: a clip made at test
// time and the container a converted file turned out to be.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/ChildProgram.h"
#include "transcoder/Converter.h"

namespace testsupport {

// A tool installed beside the converter found on PATH ("ffprobe").
inline std::string ConverterTool(const std::string& name) {
  return transcoder::FolderOf(transcoder::FindConverter("/nonexistent/", std::getenv("PATH"))) + name;
}

// Makes `path` (an .flv) holding two seconds of the test pattern; fails the
// test when ffmpeg does not succeed.
inline void MakeFlvClip(const std::string& path) {
  const ChildResult made = RunChild(
      {ConverterTool("ffmpeg"), {"-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=10", path}}, 60000);
  ASSERT_EQ(made.exitCode, 0) << made.err;
}

// Makes `path` (".mov": H.264 and AAC) holding one second of the test
// pattern at 160x120 with a tone; fails the test when ffmpeg does not succeed.
inline void MakeClipWithSound(const std::string& path) {
  const ChildResult made = RunChild({ConverterTool("ffmpeg"),
                                     {"-v", "error", "-f", "lavfi", "-i", "testsrc=duration=1:size=160x120:rate=10", "-f",
                                      "lavfi", "-i", "sine=frequency=440:duration=1", "-pix_fmt", "yuv420p", "-shortest",
                                      path}},
                                    60000);
  ASSERT_EQ(made.exitCode, 0) << made.err;
}

// The codecs of the streams ffprobe reads from `path`, in order, joined by
// "," ("h264,aac"); "" when it reads none.
inline std::string ProbedCodecs(const std::string& path) {
  const ChildResult probe = RunChild(
      {ConverterTool("ffprobe"), {"-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path}}, 60000);
  if (probe.exitCode != 0) return "";
  std::string codecs;
  for (char c : probe.out) {
    if (c == '\r') continue;
    codecs += c == '\n' ? ',' : c;
  }
  while (!codecs.empty() && codecs.back() == ',') codecs.pop_back();
  return codecs;
}

// The container ffprobe reads from `path` ("avi"), "" when it reads none.
inline std::string ProbedFormat(const std::string& path) {
  const ChildResult probe = RunChild(
      {ConverterTool("ffprobe"),
       {"-v", "error", "-show_entries", "format=format_name", "-of", "default=nw=1:nk=1", path}},
      60000);
  if (probe.exitCode != 0) return "";
  std::string out = probe.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace testsupport

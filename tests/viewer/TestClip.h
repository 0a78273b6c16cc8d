// Short video clips made by the real ffmpeg at test time, for the tests that
// play through the real media library.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/ChildProgram.h"

namespace testsupport {

// Makes `path` (an .mp4) holding `seconds` of the test pattern at 160x120,
// 10 frames a second; fails the test when ffmpeg does not succeed.
inline void MakeTestClip(const std::string& path, int seconds) {
  const ChildResult made = RunChild({"/usr/bin/ffmpeg",
                                     {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "testsrc=duration=" + std::to_string(seconds) + ":size=160x120:rate=10",
                                      "-pix_fmt", "yuv420p", path}},
                                    60000);
  ASSERT_EQ(made.exitCode, 0) << made.err;
}

// The start options that keep the media library off the screen and the sound
// card.
inline std::vector<std::string> HeadlessEngineArguments() {
  return {"--quiet", "--vout=dummy", "--aout=dummy", "--no-video-title-show"};
}

}  // namespace testsupport

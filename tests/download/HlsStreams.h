// The HLS streams the stream tests serve, made at test time by the real
// ffmpeg from one four-second clip (a keyframe a second, so each segment is
// one second): plain MPEG-TS, AES-128 with a key change, fragmented MP4,
// byte ranges of one file, and a master with two variants (one missing) and
// a separate audio rendition; with the tools that look at the results.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "download/SegmentCipher.h"
#include "download/SegmentEncrypt.h"
#include "download/StreamJoin.h"
#include "platform/FileSystem.h"
#include "support/ChildProgram.h"

namespace download {

using testsupport::RunChild;

constexpr double kClipSeconds = 4;
constexpr int kSegments = 4;  // one second each

inline std::string Ffmpeg() { return FindFfmpeg("", std::getenv("PATH")); }
inline std::string Ffprobe() {
  const std::string ffmpeg = Ffmpeg();
  return ffmpeg.substr(0, ffmpeg.rfind('/') + 1) + "ffprobe";
}

inline std::string ReadAll(const std::string& path) {
  std::string text;
  platform::ReadFileContents(path, text);
  return text;
}

// The MD5 of each decoded picture of a file's video, in order (timestamps
// left out: MPEG-TS starts later than MP4).
inline std::vector<std::string> PictureSums(const std::string& path) {
  const testsupport::ChildResult run =
      RunChild({Ffmpeg(), {"-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"}}, 20000);
  std::vector<std::string> sums;
  std::size_t at = 0;
  while (at < run.out.size()) {
    std::size_t end = run.out.find('\n', at);
    if (end == std::string::npos) end = run.out.size();
    const std::string line = run.out.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    sums.push_back(line.substr(line.rfind(' ') + 1));
  }
  return sums;
}

// "video,audio" for a file with one of each.
inline std::string StreamTypes(const std::string& path) {
  const testsupport::ChildResult run =
      RunChild({Ffprobe(), {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path}}, 20000);
  std::string types;
  for (char c : run.out) {
    if (c == '\r') continue;
    types += c == '\n' ? ',' : c;
  }
  while (!types.empty() && types.back() == ',') types.pop_back();
  return types;
}

// The streams of a suite, in a folder of their own: request target -> body.
struct THlsStreams {
  std::string folder;  // ends with "/"
  std::map<std::string, std::string> files;
  std::vector<std::string> clipPictures;  // PictureSums of the clip
};

// Fills `made`; a failure is a fatal test failure, and `files` stays empty.
inline void MakeHlsStreams(THlsStreams& made) {
  std::string& folder = made.folder;
  std::map<std::string, std::string> files;
  char pattern[] = "/tmp/velmora-hls-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  folder = std::string(pattern) + "/";
  const auto ffmpeg = [&folder](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-v", "error", "-nostdin"});
    const testsupport::ChildResult made = RunChild({Ffmpeg(), arguments, {}, folder}, 30000);
    ASSERT_EQ(made.exitCode, 0) << made.err;
  };
  // One keyframe a second, so every segment is one second long.
  ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=4", "-f", "lavfi", "-i",
          "sine=frequency=440:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-keyint_min", "10",
          "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "clip.mp4"});
  for (const char* sub : {"plain", "aes", "fmp4", "single", "av"})
    std::filesystem::create_directory(folder + sub);
  const std::vector<std::string> hls = {"-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod"};
  const auto muxed = [&](std::vector<std::string> before, std::vector<std::string> after) {
    std::vector<std::string> arguments = {"-i", "clip.mp4"};
    arguments.insert(arguments.end(), before.begin(), before.end());
    arguments.insert(arguments.end(), hls.begin(), hls.end());
    arguments.insert(arguments.end(), after.begin(), after.end());
    ffmpeg(arguments);
  };
  muxed({}, {"-hls_segment_filename", "plain/s%d.ts", "plain/index.m3u8"});
  muxed({}, {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4", "-hls_segment_filename",
             "fmp4/s%d.m4s", "fmp4/index.m3u8"});
  muxed({}, {"-hls_flags", "single_file", "single/index.m3u8"});
  muxed({"-map", "0:v"}, {"-hls_segment_filename", "av/v%d.ts", "av/video.m3u8"});
  muxed({"-map", "0:a"}, {"-hls_segment_filename", "av/a%d.ts", "av/audio.m3u8"});
  // AES-128 by ffmpeg, its IV written in the playlist.
  std::ofstream(folder + "aes/a.key") << "0123456789abcdef";
  std::ofstream(folder + "a.keyinfo") << "a.key\naes/a.key\n000102030405060708090a0b0c0d0e0f\n";
  muxed({}, {"-hls_key_info_file", "a.keyinfo", "-hls_segment_filename", "aes/a%d.ts", "aes/a.m3u8"});

  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    files["/" + path.substr(folder.size())] = ReadAll(path);
  }
  // The key changes after two segments: the plain segments 2 and 3
  // encrypted with a second key, their IV the sequence number.
  files["/aes/c.key"] = "fedcba9876543210";
  std::string changed =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-PLAYLIST-TYPE:VOD\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"a.key\",IV=0x000102030405060708090a0b0c0d0e0f\n"
      "#EXTINF:1.0,\na0.ts\n#EXTINF:1.0,\na1.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"c.key\"\n";
  for (int i = 2; i < kSegments; ++i) {
    TAesBlock iv{};
    iv[15] = static_cast<std::uint8_t>(i);
    files["/aes/c" + std::to_string(i) + ".ts"] =
        Encrypt(files["/plain/s" + std::to_string(i) + ".ts"], files["/aes/c.key"], iv);
    changed += "#EXTINF:1.0,\nc" + std::to_string(i) + ".ts\n";
  }
  files["/aes/index.m3u8"] = changed + "#EXT-X-ENDLIST\n";
  // Two variants, the taller one chosen; "low.m3u8" is not there.
  files["/av/master.m3u8"] =
      "#EXTM3U\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"Tone\",DEFAULT=YES,URI=\"audio.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=100000,RESOLUTION=80x60,AUDIO=\"aud\"\nlow.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=160x120,AUDIO=\"aud\"\nvideo.m3u8\n";
  made.clipPictures = PictureSums(folder + "clip.mp4");
  ASSERT_EQ(made.clipPictures.size(), 40u);
  made.files = std::move(files);
}

}  // namespace download

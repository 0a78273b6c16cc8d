// The DASH streams the stream tests serve, made at test time by the real
// ffmpeg from the HLS fixtures' clip (HlsStreams.h): SegmentTemplate with
// $Number$ and a duration, SegmentTimeline with $Time$, two video
// Representations of different sizes with one audio, and hand-written
// manifests over the same media: a SegmentList, a SegmentBase (one file a
// track) and two Periods. Served under "/dash/".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "download/HlsStreams.h"

namespace download {

// Where the first top-level box of `type` begins in an MP4 file, and its
// size (0 when there is none).
inline std::pair<std::size_t, std::size_t> BoxOf(const std::string& file, const char* type) {
  std::size_t at = 0;
  while (at + 8 <= file.size()) {
    std::size_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(file[at + static_cast<std::size_t>(i)]);
    if (size < 8) break;
    if (file.compare(at + 4, 4, type) == 0) return {at, size};
    at += size;
  }
  return {0, 0};
}

// Adds the DASH streams to `made` (made by MakeHlsStreams, its clip in its
// folder); a failure is a fatal test failure.
inline void MakeDashStreams(THlsStreams& made) {
  const std::string& folder = made.folder;
  const auto ffmpeg = [&folder](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"-v", "error", "-nostdin"});
    const testsupport::ChildResult run = RunChild({Ffmpeg(), arguments, {}, folder}, 30000);
    ASSERT_EQ(run.exitCode, 0) << run.err;
  };
  const auto segmented = [&](const std::string& sub, std::vector<std::string> before, std::vector<std::string> after) {
    std::filesystem::create_directories(folder + "dash/" + sub);
    std::vector<std::string> arguments = {"-i", "clip.mp4"};
    arguments.insert(arguments.end(), before.begin(), before.end());
    arguments.insert(arguments.end(), {"-f", "dash", "-use_template", "1", "-seg_duration", "1"});
    arguments.insert(arguments.end(), after.begin(), after.end());
    arguments.push_back("dash/" + sub + "/manifest.mpd");
    ffmpeg(arguments);
  };
  segmented("number", {"-c", "copy"}, {"-use_timeline", "0"});
  segmented("time", {"-c", "copy"},
            {"-use_timeline", "1", "-media_seg_name", "chunk-stream$RepresentationID$-$Time$.$ext$"});
  segmented("two",
            {"-map", "0:v", "-map", "0:v", "-map", "0:a", "-c:v", "libx264", "-preset", "ultrafast", "-g", "10",
             "-keyint_min", "10", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-s:v:0", "80x60", "-b:v:0", "100k",
             "-s:v:1", "160x120", "-b:v:1", "200k", "-c:a", "copy"},
            {"-use_timeline", "1", "-adaptation_sets", "id=0,streams=v id=1,streams=a"});
  // One fragmented MP4 a track, for SegmentBase, with an index of its
  // fragments after the movie box.
  std::filesystem::create_directories(folder + "dash/base");
  for (const char* track : {"v", "a"}) {
    ffmpeg({"-i", "clip.mp4", "-map", std::string("0:") + track, "-c", "copy", "-movflags",
            "+frag_keyframe+empty_moov+default_base_moof+global_sidx", "-f", "mp4",
            std::string("dash/base/") + track + ".mp4"});
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder + "dash")) {
    if (!entry.is_regular_file()) continue;
    const std::string path = entry.path().string();
    made.files["/" + path.substr(folder.size())] = ReadAll(path);
  }
  // This ffmpeg names the first audio file after the encoder's start offset
  // while its timeline starts at 0: served under the name the manifest gives.
  for (const char* sub : {"time", "two"}) {
    const std::string prefix = std::string("/dash/") + sub + "/chunk-stream";
    for (const auto& [target, body] : std::map<std::string, std::string>(made.files)) {
      const std::size_t at = target.find("--");
      if (target.rfind(prefix, 0) == 0 && at != std::string::npos)
        made.files[target.substr(0, at + 1) + "0.m4s"] = body;
    }
  }
  const auto representation = [](const std::string& id, const char* type, const std::string& inner) {
    return "<AdaptationSet contentType=\"" + std::string(type) + "\"><Representation id=\"" + id +
           "\" bandwidth=\"100000\"" + (std::string(type) == "video" ? " width=\"160\" height=\"120\"" : "") + ">" +
           inner + "</Representation></AdaptationSet>";
  };
  const auto mpd = [](const std::string& periods) {
    return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
           "mediaPresentationDuration=\"PT4S\">" + periods + "</MPD>\n";
  };
  // The $Number$ stream's own files, listed one by one.
  const auto list = [](const std::string& id, int count) {
    std::string inner = "<SegmentList timescale=\"1\" duration=\"1\"><Initialization sourceURL=\"init-stream" + id +
                        ".m4s\"/>";
    for (int i = 1; i <= count; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "chunk-stream%s-%05d.m4s", id.c_str(), i);
      inner += std::string("<SegmentURL media=\"") + name + "\"/>";
    }
    return inner + "</SegmentList>";
  };
  made.files["/dash/list.mpd"] =
      mpd("<BaseURL>number/</BaseURL><Period>" + representation("0", "video", list("0", kSegments)) +
          representation("1", "audio", list("1", kSegments + 1)) + "</Period>");
  // The video by its index, the audio as one file fetched whole.
  const auto [indexAt, indexSize] = BoxOf(made.files.at("/dash/base/v.mp4"), "sidx");
  ASSERT_GT(indexSize, 0u);
  const std::string indexed = "<BaseURL>v.mp4</BaseURL><SegmentBase indexRange=\"" + std::to_string(indexAt) + "-" +
                              std::to_string(indexAt + indexSize - 1) + "\"><Initialization range=\"0-" +
                              std::to_string(indexAt - 1) + "\"/></SegmentBase>";
  made.files["/dash/base.mpd"] =
      mpd("<Period><BaseURL>base/</BaseURL>" + representation("v", "video", indexed) +
          representation("a", "audio", "<BaseURL>a.mp4</BaseURL><SegmentBase/>") + "</Period>");
  // Two Periods of two seconds over the same files, the second going on
  // from the third segment.
  const auto half = [&](int start) {
    const std::string tmpl = "<SegmentTemplate timescale=\"1\" duration=\"1\" startNumber=\"" + std::to_string(start) +
                             "\" initialization=\"init-stream$RepresentationID$.m4s\" "
                             "media=\"chunk-stream$RepresentationID$-$Number%05d$.m4s\"/>";
    return "<Period duration=\"PT2S\"><BaseURL>number/</BaseURL>" + representation("0", "video", tmpl) +
           representation("1", "audio", tmpl) + "</Period>";
  };
  made.files["/dash/periods.mpd"] = mpd(half(1) + half(3));
}

// The pictures of a served video track: its initialisation segment and media
// segments as one file.
inline std::vector<std::string> TrackPictures(const THlsStreams& made, const std::vector<std::string>& targets) {
  const std::string path = made.folder + "track.mp4";
  std::string bytes;
  for (const std::string& target : targets) bytes += made.files.at(target);
  {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
  }
  std::vector<std::string> pictures = PictureSums(path);
  std::filesystem::remove(path);
  return pictures;
}

}  // namespace download

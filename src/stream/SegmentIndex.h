// The segment index of a fragmented MP4 file (the "sidx" box of ISO/IEC
// 14496-12), which a DASH manifest's SegmentBase points at: where each
// fragment of the one file begins and ends, and how long it plays. With it a
// Representation that is one large file is fetched in pieces, as segments
// are, rather than whole in one answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stream/DashManifest.h"

namespace stream {

struct TIndexedPiece {
  TDashByteRange Range;  // in the file
  double Duration = 0;   // seconds
};

struct TSegmentIndex {
  bool Ok = false;
  std::string Problem;  // one English line when !Ok
  std::vector<TIndexedPiece> Pieces;
};

// Reads the first "sidx" box among the boxes of `bytes`, which were read from
// the file at `offset`. Nested indexes (a reference to another index) are not
// read.
TSegmentIndex ReadSegmentIndex(std::string_view bytes, std::uint64_t offset);

// The Representation's one file as segments by its index: the bytes before
// the index (or its initialisation range) as the initialisation segment,
// each indexed fragment as a segment with its byte range.
void SplitByIndex(TDashRepresentation& representation, const TSegmentIndex& index);

}  // namespace stream

/*
 * Walks the top-level boxes of a byte buffer until it meets a sidx box, then turns each of that
 * box's references into a byte range in the file and a duration in seconds. TReader checks every
 * big-endian field read against the end, so a buffer that is cut short gives a problem line rather
 * than a read past the end. SplitByIndex then replaces a Representation's single whole-file
 * segment with one segment per indexed piece, adding an initialisation part when none is set.
 * SplitByIndex does nothing unless ReadSegmentIndex succeeded.
 */
#include "stream/SegmentIndex.h"

namespace stream {

namespace {

// Big-endian reads that never pass the end of the text.
class TReader {
 public:
  explicit TReader(std::string_view bytes) : bytes_(bytes) {}
  bool Read(std::size_t size, std::uint64_t& value) {
    // at_ never passes the size of the view, so this subtraction cannot wrap; size is at most 8,
    // which fits the 64-bit value.
    if (bytes_.size() - at_ < size) return false;
    value = 0;
    for (std::size_t i = 0; i < size; ++i) value = (value << 8) | static_cast<unsigned char>(bytes_[at_ + i]);
    at_ += size;
    return true;
  }
  bool Skip(std::size_t size) {
    if (bytes_.size() - at_ < size) return false;
    at_ += size;
    return true;
  }
  std::size_t At() const { return at_; }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

TSegmentIndex Failed(std::string problem) {
  TSegmentIndex index;
  index.Problem = std::move(problem);
  return index;
}

}  // namespace

TSegmentIndex ReadSegmentIndex(std::string_view bytes, std::uint64_t offset) {
  std::size_t boxAt = 0;
  for (;;) {
    TReader head(bytes.substr(boxAt));
    std::uint64_t size = 0, type = 0;
    if (!head.Read(4, size) || !head.Read(4, type)) return Failed("The segment index has no sidx box.");
    std::size_t headSize = 8;
    // A 32-bit size of 1 means a 64-bit size follows the type. A size of 0 means the box runs to
    // the end of the buffer.
    if (size == 1) {
      if (!head.Read(8, size)) return Failed("The segment index is cut short.");
      headSize = 16;
    } else if (size == 0) {
      size = bytes.size() - boxAt;  // to the end
    }
    // A size below the header cannot hold the header. With a 64-bit size, any declared size under
    // 16 is refused here too.
    if (size < headSize) return Failed("The segment index holds a box of an impossible size.");
    if (type == 0x73696478) {  // "sidx"
      if (size > bytes.size() - boxAt) return Failed("The segment index is cut short.");
      TReader box(bytes.substr(boxAt + headSize, size - headSize));
      std::uint64_t version = 0, timescale = 0, earliest = 0, firstOffset = 0, count = 0;
      // Skips the three flag bytes and the 32-bit reference ID. Version 0 then stores the earliest
      // time and the first offset in 4 bytes each; any other version uses 8 bytes each.
      if (!box.Read(1, version) || !box.Skip(3 + 4) || !box.Read(4, timescale))
        return Failed("The segment index is cut short.");
      const std::size_t wide = version == 0 ? 4 : 8;
      if (!box.Read(wide, earliest) || !box.Read(wide, firstOffset) || !box.Skip(2) || !box.Read(2, count))
        return Failed("The segment index is cut short.");
      if (timescale == 0) return Failed("The segment index has a timescale of 0.");
      TSegmentIndex index;
      // The first fragment follows the index box, `firstOffset` further on.
      std::uint64_t at = offset + boxAt + size + firstOffset;
      for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t reference = 0, duration = 0;
        // Each reference takes 12 bytes: the type bit with the size, the duration in timescale
        // units, and 4 skipped bytes of stream-access-point fields.
        if (!box.Read(4, reference) || !box.Read(4, duration) || !box.Skip(4))
          return Failed("The segment index is cut short.");
        if (reference & 0x80000000u) return Failed("The segment index points at further indexes, which are not read.");
        const std::uint64_t length = reference & 0x7FFFFFFFu;
        if (length == 0) return Failed("The segment index lists an empty fragment.");
        // With a timescale of 90000, a duration of 180000 gives 2.0 seconds. Fragments are laid
        // end to end, starting from `at`.
        index.Pieces.push_back({{at, length}, static_cast<double>(duration) / static_cast<double>(timescale)});
        at += length;
      }
      if (index.Pieces.empty()) return Failed("The segment index lists no fragments.");
      index.Ok = true;
      return index;
    }
    // A box other than sidx that claims more bytes than remain ends the walk here, before boxAt
    // could move past the buffer.
    if (size > bytes.size() - boxAt) return Failed("The segment index has no sidx box.");
    boxAt += size;
  }
}

void SplitByIndex(TDashRepresentation& representation, const TSegmentIndex& index) {
  // Only a Representation with exactly one segment is split. A failed index, or a Representation
  // already in several segments, is left untouched.
  if (!index.Ok || representation.Segments.size() != 1) return;
  // Copied before Segments is cleared below, because it comes from that vector.
  const std::string file = representation.Segments.front().Part.Uri;
  if (representation.Inits.empty()) {
    // What comes before the first fragment holds the file's movie box.
    TDashByteRange init{0, index.Pieces.front().Range.Offset};
    // An initialisation range given in the manifest wins over the one derived from the first
    // fragment.
    if (representation.InitRange) init = *representation.InitRange;
    representation.Inits = {TDashPart{file, init}};
  }
  representation.Segments.clear();
  for (const TIndexedPiece& piece : index.Pieces)
    representation.Segments.push_back({TDashPart{file, piece.Range}, piece.Duration, 0});
  representation.SingleFile = false;
}

}  // namespace stream

// Version numbers as the updater reads and compares them. A manifest's
// "1.2.3" reads as the decimal number 1.23 (every dot after the first is
// dropped), the program's file version 1.2.2.0 as 1.220, and two versions are
// compared in whole thousandths. A text that is no decimal number, or one
// with a non-zero digit past the third after the point, cannot be compared.
// Nothing here reports or logs: TAppUpdater::CompareVersions does, from the
// verdict.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace updater {

struct TVersionNumber {
  long long Thousandths = 0;
  double Value = 0;  // Thousandths / 1000
};

// "1.2.3" -> "1.23": up to and including the first ".", later dots dropped.
std::string VersionNumberText(const std::string& text);

// The version in `text` (VersionNumberText first; blanks around allowed, a
// sign too); nothing when it cannot be compared.
std::optional<TVersionNumber> ParseVersionNumber(const std::string& text);

// The program's own version text from its four file version numbers:
// major "." minor release build, so 1.2.2.0 gives "1.220".
std::string FileVersionText(const std::array<std::uint16_t, 4>& numbers);

// The outcome of comparing the program's own version with the update's, in
// the order the updater asks: the own version first.
enum class TVersionVerdict {
  OwnNotComparable,     // the program's own version text is no usable number
  UpdateNotComparable,  // the manifest's version text is no usable number
  UpdateNewer,          // the update's version is higher: an update is available
  UpToDate,             // the update's version is the same or lower
};

TVersionVerdict CompareVersionTexts(const std::string& own, const std::string& update);

// A version number as the log shows it ("%.15g": 0.001, 1.22).
std::string NumberText(double value);

}  // namespace updater

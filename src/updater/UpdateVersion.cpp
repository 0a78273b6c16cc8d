// The version check: the version numbers, the comparison of the program's
// own version with the update's, and the text that offers the update.
#include "updater/UpdateVersion.h"

#include <cstdio>

#include "base/TextRoutines.h"
#include "platform/VersionInfo.h"
#include "updater/AppUpdater.h"
#include "updater/UpdaterText.h"

namespace updater {

namespace {

// A decimal number ("." as separator) as thousandths. Nothing when the text
// is no number or its thousandths are not whole (a non-zero digit past the
// third after the point).
std::optional<TVersionNumber> ParseThousandths(const std::string& numberText) {
  const std::string t = base::Trim(numberText);
  std::size_t i = 0;
  bool negative = false;
  // A leading sign is read once and only "-" negates; it applies to the whole value, so "-0.5"
  // gives -500 thousandths.
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  long long whole = 0;
  std::size_t digits = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) {
    // The check comes before the multiply, so whole stays at most about 10^12 and whole * 1000
    // plus the fraction cannot overflow a long long.
    if (whole > 100000000000LL) return std::nullopt;
    whole = whole * 10 + (t[i] - '0');
  }
  long long fraction = 0;
  int fractionDigits = 0;
  if (i < t.size() && t[i] == '.') {
    // digits also counts the digits after the point, so ".5" and "5." both parse, while "." alone
    // fails below.
    for (++i; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++digits) {
      // The first three digits after the point are kept and any later one must be zero, so
      // "1.2300" reads as 1.230 and "1.2345" is refused.
      if (fractionDigits < 3) {
        fraction = fraction * 10 + (t[i] - '0');
        ++fractionDigits;
      } else if (t[i] != '0') {
        return std::nullopt;
      }
    }
  }
  // Anything left after the number, such as the "b" in "1.2b", makes the text unusable.
  if (digits == 0 || i != t.size()) return std::nullopt;
  // Scales the kept digits to thousandths: for "1.2" the kept 2 becomes 200, which gives 1200
  // thousandths in all.
  while (fractionDigits < 3) {
    fraction *= 10;
    ++fractionDigits;
  }
  TVersionNumber number;
  number.Thousandths = (whole * 1000 + fraction) * (negative ? -1 : 1);
  number.Value = static_cast<double>(number.Thousandths) / 1000.0;
  return number;
}

}  // namespace

std::string VersionNumberText(const std::string& text) {
  // Only the first dot stays a decimal point, so "10.0.1" becomes "10.01"; a text without a dot is
  // returned unchanged.
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos) return text;
  std::string out = text.substr(0, dot + 1);
  for (std::size_t i = dot + 1; i < text.size(); ++i)
    if (text[i] != '.') out += text[i];
  return out;
}

std::optional<TVersionNumber> ParseVersionNumber(const std::string& text) {
  return ParseThousandths(VersionNumberText(text));
}

std::string FileVersionText(const std::array<std::uint16_t, 4>& n) {
  char text[64];
  std::snprintf(text, sizeof text, "%d.%d%d%d", n[0], n[1], n[2], n[3]);
  return text;
}

TVersionVerdict CompareVersionTexts(const std::string& own, const std::string& update) {
  const auto ownNumber = ParseVersionNumber(own);
  if (!ownNumber) return TVersionVerdict::OwnNotComparable;
  const auto updateNumber = ParseVersionNumber(update);
  if (!updateNumber) return TVersionVerdict::UpdateNotComparable;
  // The own version is parsed first, so when both texts are bad the verdict is OwnNotComparable;
  // equal thousandths count as UpToDate.
  return ownNumber->Thousandths < updateNumber->Thousandths ? TVersionVerdict::UpdateNewer
                                                            : TVersionVerdict::UpToDate;
}

std::string NumberText(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

bool TAppUpdater::CompareVersions() {
  const std::string own =
      FileVersionText(platform::VersionInfoReader(setup_.VersionFile).FileVersionNumbers());
  // AppCurrentVer changes only when the own text parses; otherwise it keeps the value it already
  // had.
  if (const auto ownNumber = ParseVersionNumber(own)) AppCurrentVer = ownNumber->Value;
  bool available = false;
  // After a stop the versions are not compared, and the status callback below still reports that
  // no update is available.
  if (stop_) {
    Abort();
  } else {
    // These range checks only report; the verdict below compares the thousandths of the two texts,
    // not these doubles.
    if (AppCurrentVer < 0 || AppCurrentVer > 100000) {
      Log("error has been found in the current version definition");
      ReportError(TUpdateError::ueCurrentVersion, " Definition");
    }
    if (updateVersion_ < 0 || updateVersion_ > 100000) {
      Log("error has been found in the new version definition");
      ReportError(TUpdateError::ueUpdateVersion, " Definition");
    }
    switch (CompareVersionTexts(own, updateVersionText_)) {
      case TVersionVerdict::OwnNotComparable:
        ReportError(TUpdateError::ueCurrentVersion, own);
        break;
      case TVersionVerdict::UpdateNotComparable:
        ReportError(TUpdateError::ueUpdateVersion, updateVersionText_);
        break;
      case TVersionVerdict::UpdateNewer:
        Log("A new update is available. ");
        Status("A new update is available ");
        available = true;
        break;
      case TVersionVerdict::UpToDate:
        Status("Your application is up to date.");
        break;
    }
  }
  // The callback is called on every path, with available true only for UpdateNewer.
  if (OnUpdateStatus) OnUpdateStatus(*this, available);
  return available;
}

void TAppUpdater::BuildUpdateInfo() {
  std::vector<std::string> lines;
  lines.push_back("A new update is available for " + ApplicationName + "!" + "\n\r");
  if (ShowPersonalDetails) {
    if (!base::Trim(Author).empty())
      lines.push_back("The update is available by: \n\r\n\rAuthor:  " + base::Trim(Author));
    if (!base::Trim(Company).empty()) lines.push_back("Company:  " + base::Trim(Company));
    if (!base::Trim(EMail).empty()) lines.push_back("Email:  " + base::Trim(EMail));
  }
  // LinesText gives text for any list that is not empty, so this is empty only when changeLog_ has
  // no lines; WalkManifest adds its "\n\r" line once it passes the ChangeLog step.
  const std::string changeLogText = LinesText(changeLog_);
  if (ShowChangeLog && !changeLogText.empty()) lines.push_back("\n\rUpdate Changes: " + changeLogText);
  std::vector<std::string> files;
  // Files that need no restart are listed before those that do.
  for (const auto* list : {&noRestart_, &restart_})
    for (const TUpdateFileEntry& e : *list) files.push_back(e.Name);
  if (ShowUpdateFilesList) lines.push_back("\n\rThe files that will be updated are: \n\r\n\r" + LinesText(files));
  lines.push_back("\n\rPress \"OK\" to update " + ApplicationName + " or press \"Abort\".");
  UpdateInfoText = LinesText(lines);
  // These callbacks fire whatever the Show flags say; only the change log callback also needs a
  // log that is not empty.
  if (OnPersonalDetails) OnPersonalDetails(*this, {base::Trim(Author), base::Trim(Company), base::Trim(EMail)});
  if (OnUpdateFiles) OnUpdateFiles(*this, files);
  if (OnChangeLog && !changeLogText.empty()) OnChangeLog(*this, changeLog_);
}

}  // namespace updater

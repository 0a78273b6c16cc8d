// The manifest walk: Updates.xml is fetched into the program's folder and read
// part by part with the XML scanner, in the order the manifest is written:
// prolog, Updates, Details (name, author, company, version), ChangeLog, then
// from the start again to Instructions and its File elements.
#include "updater/UpdateManifest.h"

#include <vector>

#include "base/TextRoutines.h"
#include "platform/FileSystem.h"
#include "updater/AppUpdater.h"
#include "updater/UpdateFiles.h"
#include "updater/UpdateVersion.h"
#include "updater/UpdaterText.h"

namespace updater {

using base::TXmlAttr;
using base::TXmlAttrList;
using base::TXmlPartKind;
using base::TXmlScanner;

std::string ManifestDestination(const std::string& value) {
  // Manifests are written with either separator.
  std::string destination = value + "/";
  for (char& c : destination)
    if (c == '\\') c = '/';
  destination = destination.substr(0, kMaxEntryText);
  return destination == "ApplicationFolder/" ? std::string() : destination;
}

bool IsSafeEntry(const TUpdateFileEntry& e) {
  if (e.Name.find_first_of(std::string("/\\\0", 3)) != std::string::npos || e.Name == "." || e.Name == "..")
    return false;
  const std::string& d = e.Destination;
  if (d.find('\0') != std::string::npos || (!d.empty() && d[0] == '/')) return false;
  std::size_t start = 0;
  while (start < d.size()) {
    std::size_t slash = d.find('/', start);
    if (slash == std::string::npos) slash = d.size();
    if (d.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
    start = slash + 1;
  }
  return true;
}

bool ManifestIsComplete(std::string_view text) {
  text = text.substr(0, text.find('\0'));  // where the scanner stops
  // The scanner runs a construct without its terminator to the end of the
  // text, so a whole document ends in markup.
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  if (last == std::string_view::npos || text[last] != '>') return false;
  TXmlScanner scanner;
  scanner.UseText(text);
  scanner.Rewind();
  std::vector<std::string> open;
  bool rootClosed = false;
  while (scanner.NextPart()) {
    switch (scanner.PartKind()) {
      case TXmlPartKind::StartTag:
        if (rootClosed) return false;
        open.push_back(scanner.PartName());
        break;
      case TXmlPartKind::EmptyTag:
        if (rootClosed) return false;
        rootClosed = open.empty();
        break;
      case TXmlPartKind::EndTag:
        if (open.empty() || open.back() != scanner.PartName()) return false;
        open.pop_back();
        rootClosed = open.empty();
        break;
      case TXmlPartKind::Text:
      case TXmlPartKind::CData:
        if (rootClosed && !base::Trim(scanner.PartText()).empty()) return false;
        break;
      default:
        break;
    }
  }
  return rootClosed;
}

bool TAppUpdater::FetchManifest() {
  Log("Start downloading xml remote file.");
  manifestFetched_ = DownloadFile(manifestAddress_, WebInfoFileName);
  if (!manifestFetched_) {
    // An error page or a cut answer is no manifest, and must not be taken
    // for one later.
    DeleteFileByName(WebInfoFileName);
    return false;
  }
  const std::string path = InProgramFolder(WebInfoFileName);
  std::string content;
  if (!platform::FileExists(path) || !ReadFileNoFollow(path, content)) {
    ReportError(TUpdateError::ueFileNotExist, WebInfoFileName);
    FinishWithError(ErrorMessage + "trying to locate the web info file.");
    return false;
  }
  // Entries read up to a cut would be installed as if they were the update.
  if (!ManifestIsComplete(content)) {
    Log("The update XML file ends before its root element is closed; it is not used.");
    ReportError(TUpdateError::ueXmlError, "(Incomplete document)");
    Finish(false);
    return false;
  }
  scanner_.UseText(content);
  scanner_.CollapseWhitespace = false;
  scanner_.Rewind();
  return WalkManifest();
}

bool TAppUpdater::ExpectProlog() {
  while (scanner_.NextPart()) {
    if (scanner_.PartKind() == TXmlPartKind::XmlProlog) {
      Log("Parsing XML Head section");
      return true;
    }
    Log("Error parsing XML Head section");
    ReportError(TUpdateError::ueXmlError, "(  XML Head)");
  }
  return false;
}

bool TAppUpdater::FindTag(const std::string& name) {
  while (scanner_.NextPart()) {
    const TXmlPartKind kind = scanner_.PartKind();
    if ((kind == TXmlPartKind::StartTag || kind == TXmlPartKind::EmptyTag) && scanner_.PartName() == name) {
      Log("Parsing XML tag: " + name);
      return true;
    }
  }
  return false;
}

bool TAppUpdater::ReadData(std::string& data) {
  bool found = false;
  while (scanner_.NextPart()) {
    const TXmlPartKind kind = scanner_.PartKind();
    if (kind == TXmlPartKind::Text || kind == TXmlPartKind::CData) {
      Log("Parsing XML data");
      found = true;
      break;
    }
    ReportError(TUpdateError::ueXmlError, " (XML Data)");
    Log("Error parsing XML data");
  }
  // At the end this is whatever text the scanner held last.
  data = scanner_.PartText();
  return found;
}

bool TAppUpdater::MatchDetail(const std::string& value, const std::string& data) {
  Log("Matching details: " + value + " to: " + data);
  const bool match = base::Trim(value) == base::Trim(data);
  Log(match ? "Result: MATCH." : "Result: No match found!");
  return match;
}

bool TAppUpdater::WalkManifest() {
  // A failed move ends the walk only with QuitOnError; otherwise the step
  // goes on from wherever the scanner stands.
  const auto quit = [this](const char* section) {
    if (!QuitOnError) return false;
    FinishWithError(std::string("An error has been found in the update XML file (") + section + ")");
    return true;
  };
  if (!ExpectProlog() && quit("Head Section")) return false;
  if (!FindTag("Updates") && quit("Updates Section")) return false;
  if (!FindTag("Details") && quit("Details")) return false;

  struct Detail {
    const char* tag;
    const char* section;
    std::string* property;
  };
  const Detail details[] = {{"ApplicationName", "Application Name", &ApplicationName},
                            {"Author", "Author", &Author},
                            {"Company", "Company", &Company}};
  for (const Detail& d : details) {
    if (!FindTag(d.tag) && quit(d.section)) return false;
    std::string data;
    if (!ReadData(data) && quit(d.section)) return false;
    if (MatchDetails && !MatchDetail(*d.property, data)) {
      FinishOnMismatch();
      return false;
    }
    *d.property = data;
  }

  if (!FindTag("Version") && quit("Version")) return false;
  std::string version;
  if (!ReadData(version) && quit("Version")) return false;
  updateVersionText_ = version;
  if (const auto number = ParseVersionNumber(version)) updateVersion_ = number->Value;
  Log("Application current version is: " + NumberText(AppCurrentVer) + "\n\r" + "  Update version is: " + version);

  if (!FindTag("ChangeLog") && quit("ChangeLog section")) return false;
  changeLog_.push_back("\n\r");
  while (FindTag("Info"))
    for (const TXmlAttr& attr : scanner_.PartAttributes())
      if (attr.Name == "Text") changeLog_.push_back(TrimLeft(attr.Value));

  scanner_.Rewind();
  if (!FindTag("Instructions") && quit("Instructions section")) return false;
  while (FindTag("File")) AddFileEntry(scanner_.PartAttributes());
  return !noRestart_.empty() || !restart_.empty();
}

void TAppUpdater::AddFileEntry(const TXmlAttrList& attrs) {
  // Each Terminate attribute adds the entry as its Name and Destination
  // stand at that point.
  TUpdateFileEntry entry;
  for (const TXmlAttr& attr : attrs) {
    const std::string name = base::Trim(attr.Name);
    const std::string value = base::Trim(attr.Value);
    if (name == "Name") {
      entry.Name = value.substr(0, kMaxEntryText);
    } else if (name == "Destination") {
      entry.Destination = ManifestDestination(value);
    } else if (name == "Terminate") {
      if (value != "yes" && value != "no") continue;
      // One such entry makes the whole manifest suspect: nothing of it is
      // offered.
      if (!IsSafeEntry(entry)) {
        Log("Unsafe file name in the update list: " + entry.Destination + entry.Name);
        refused_ = true;
        continue;
      }
      if (!LiesInside(installFolder_ + entry.Destination, installFolder_)) {
        Log("The destination lies outside the program's folder: " + entry.Destination + entry.Name);
        refused_ = true;
        continue;
      }
      entry.Terminate = value == "yes";
      if (entry.Terminate) {
        restart_.push_back(entry);
        Log("Adding files which require restart into the update list: " + entry.Name);
      } else {
        noRestart_.push_back(entry);
        Log("Adding files into the update list: " + entry.Name);
      }
    }
  }
}

}  // namespace updater

// Stand-ins for what the main window drives beyond itself in window tests:
// the media viewer and the download prompt.
#pragma once

#include <string>
#include <vector>

#include "scan/ScanCollaborators.h"
#include "shell/MediaViewerLink.h"

namespace testsupport {

class RecordingViewer final : public shell::MediaViewerLink {
 public:
  void AddEntry(const std::string& path) override { entries.push_back(path); }
  void AddFiles(const std::vector<std::string>& paths) override {
    entries.insert(entries.end(), paths.begin(), paths.end());
  }
  void PlayFileNow(const std::string& path) override { played.push_back(path); }
  void Open1Click() override { ++openClicks; }
  void BringIntoView() override { ++shown; }
  void OpenHandedOver(const std::vector<std::string>& paths) override { handedOver.push_back(paths); }
  std::vector<std::string> entries;
  std::vector<std::vector<std::string>> handedOver;
  std::vector<std::string> played;
  int openClicks = 0;
  int shown = 0;
};

// Keeps every entry, as a user who presses "&Continue" at once.
class KeepAllPrompt final : public scan::DownloadPrompt {
 public:
  void ShowDownloadPrompt(std::vector<std::string>&) override { ++shown; }
  int shown = 0;
};

}  // namespace testsupport

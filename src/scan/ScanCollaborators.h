// What the page scanner needs from the rest of the program, one small
// interface each, so that the desktop program and the headless velmora-get
// can both drive it. Every call is synchronous, on the loop's thread.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/QueueEntry.h"

namespace scan {

// The browser's address box: the address of the page last completed, or
// whatever the user has typed since.
class AddressBox {
 public:
  virtual ~AddressBox() = default;
  virtual std::string AddressText() const = 0;
  // The title of the page shown ("": none).
  virtual std::string PageTitle() const { return {}; }
};

// The download queue. Entries from the page's traffic need not carry an
// allowed extension (their origin says so).
class DownloadRequestSink {
 public:
  virtual ~DownloadRequestSink() = default;
  virtual void Add(base::TQueueEntry entry) = 0;
  // A page's entries in one call, in order: a sink that does work per
  // hand-over (a repaint, a dispatch) does it once for all of them.
  virtual void AddAll(std::vector<base::TQueueEntry> entries) {
    for (base::TQueueEntry& entry : entries) Add(std::move(entry));
  }
};

// The download selection prompt: shows the entries and, on return, leaves in
// `entries` only those the user kept checked, in their earlier order.
class DownloadPrompt {
 public:
  virtual ~DownloadPrompt() = default;
  virtual void ShowDownloadPrompt(std::vector<std::string>& entries) = 0;
  // After a showing: the variant the user picked for each stream entry
  // shown with a choice of variants (entry -> the variant's address).
  virtual std::map<std::string, std::string> PickedVariants() const { return {}; }
};

// Re-lists the download folders view.
class DownloadFolderLister {
 public:
  virtual ~DownloadFolderLister() = default;
  virtual void ListDownloadFolders() = 0;
};

// The download queue's header ("Download Queue (n)").
class QueueHeader {
 public:
  virtual ~QueueHeader() = default;
  virtual void UpdateQueueHeader() = 0;
};

// The main window's QuitRequested flag.
class QuitState {
 public:
  virtual ~QuitState() = default;
  virtual bool QuitRequested() const = 0;
};

}  // namespace scan

// What a download session tells the programs that hold it: the engine's
// notifications, with the entry each slot took, and the session's own
// changes (run state, pause, settings, folders). Every call is synchronous,
// on the loop's thread; borrowed texts and entries are valid during the call
// only. Each method does nothing unless overridden, so an observer takes only
// what it shows.
#pragma once

#include <string>
#include <string_view>

#include "base/QueueEntry.h"
#include "download/DownloadNotifications.h"
#include "settings/ApplicationOptions.h"

namespace session {

class TSessionObserver {
 public:
  virtual ~TSessionObserver() = default;

  // The oldest queue entry went to `slot`.
  virtual void OnSlotStarted(int /*slot*/, const base::TQueueEntry& /*entry*/) {}
  virtual void OnSlotSpeed(int /*slot*/, const std::string& /*text*/) {}
  // `entry` is the slot's transfer, or null for a slot that had none (the
  // Failed every idle slot reports when the downloader stops).
  virtual void OnSlotStatus(int /*slot*/, download::TSlotStatus /*status*/, const base::TQueueEntry* /*entry*/) {}
  virtual void OnSlotProgress(int /*slot*/, const std::string& /*text*/) {}
  virtual void OnSlotTimeLeft(int /*slot*/, const std::string& /*text*/) {}
  virtual void OnQueueAdded(const base::TQueueEntry& /*entry*/) {}
  // The oldest entry was dropped: its extension is not allowed.
  virtual void OnQueueHeadDropped(const base::TQueueEntry& /*entry*/) {}
  // The entry at `position` (0 = oldest) was removed.
  virtual void OnQueueRemoved(int /*position*/) {}
  // An entry went back into the queue at `position`: a transfer the
  // downloader's Stop interrupted, kept to be resumed.
  virtual void OnQueueInserted(int /*position*/, const base::TQueueEntry& /*entry*/) {}
  // The site queue took or handed over entries ("Download Queue (n)").
  virtual void OnQueueHeaderChanged() {}
  // Site folders may have been created: re-list them.
  virtual void OnFoldersChanged() {}
  // An error or warning line of a transfer, for the error log; a failed
  // transfer is told once, by its own line or as "Error: Aborted - <name>"
  // after its Failed status.
  virtual void OnDownloadError(std::string_view /*text*/) {}
  virtual void OnRunStateChanged(bool /*running*/) {}
  virtual void OnPausedChanged(bool /*paused*/) {}
  // The settings in force changed (after the Options dialog's Save).
  virtual void OnOptionsChanged(const settings::TApplicationOptions& /*options*/) {}
};

}  // namespace session

#include "transcoder/Transcoder.h"

#include "platform/Dialogs.h"
#include "transcoder/Converter.h"

namespace transcoder {

TTranscoderQueue::TTranscoderQueue(platform::EventLoop& loop, platform::Dialogs& dialogs, TTranscoderView& view,
                                   std::string converterPath, int intervalMs)
    : loop_(loop), dialogs_(dialogs), view_(view), timer_(loop, intervalMs, [this] { tiTranscodingTimer(); }) {
  worker_ = std::make_unique<TTransCoder>(loop_, std::move(converterPath), busy_,
                                          [this](const TTranscodeReport& report) { OnReport(report); });
  timer_.SetEnabled(true);
}

TTranscoderQueue::~TTranscoderQueue() {
  timer_.SetEnabled(false);
  worker_.reset();
}

void TTranscoderQueue::SetStatus(std::string text) {
  status_ = std::move(text);
  view_.StatusChanged(status_);
}

void TTranscoderQueue::Start() {
  stopped_ = false;
  SetStatus(kStatusStarted);
  timer_.SetEnabled(false);
  timer_.SetEnabled(true);
}

void TTranscoderQueue::Stop() {
  stopped_ = true;
  SetStatus(kStatusStopped);
  timer_.SetEnabled(false);
}

void TTranscoderQueue::AddFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    queue_.push_back({path, false});
    view_.EntryAppended(path);
  }
}

void TTranscoderQueue::RemoveCheckedFiles() {
  for (int i = static_cast<int>(queue_.size()) - 1; i >= 0; --i) {
    if (!queue_[static_cast<std::size_t>(i)].checked) continue;
    queue_.erase(queue_.begin() + i);
    view_.EntryRemoved(i);
  }
}

void TTranscoderQueue::SetChecked(int index, bool checked) {
  if (index < 0 || index >= static_cast<int>(queue_.size())) return;
  queue_[static_cast<std::size_t>(index)].checked = checked;
}

void TTranscoderQueue::Cancel() {
  if (busy_) worker_->Cancel();
}

void TTranscoderQueue::tiTranscodingTimer() {
  timer_.SetEnabled(false);
  inTick_ = true;
  SetStatus(kStatusWaiting);
  // The window shows the new status before the hand-over goes on.
  loop_.ProcessPending();
  inTick_ = false;
  // A Stop handled just now holds: no hand-over, the timer stays off.
  if (stopped_) return;
  if (!queue_.empty() && !busy_) {
    busy_ = true;
    const std::string path = queue_.front().path;
    worker_->Transcode(path, format_);
    lastFileName_ = FileNameOf(path);
    queue_.erase(queue_.begin());
    view_.EntryRemoved(0);
    SetStatus(std::string(kStatusProcessing) + lastFileName_ + ")");
  }
  timer_.SetEnabled(true);
}

void TTranscoderQueue::OnReport(const TTranscodeReport& report) {
  reports_.push_back(report);
  if (report.started) {
    view_.FileFinished(ResultLine(report));
    return;
  }
  // The box is modal but the loop, and with it the timer, runs on while it is
  // open: the queue stays busy until it is answered, so one box at a time
  // shows and the next file waits for the answer.
  const std::weak_ptr<int> alive = alive_;
  dialogs_.MessageBox(kErrorStarting, "", platform::TMessageKind::Error);
  if (alive.expired()) return;
  busy_ = false;
}

}  // namespace transcoder

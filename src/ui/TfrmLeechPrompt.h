// The download selection prompt: the entries found on a page, one checked row
// each, for the user to uncheck the unwanted ones. `LeechPrompt` is what the
// site-queue tick calls; it creates a `TfrmLeechPrompt` for each showing,
// runs it modally and frees it. Continue, Escape and the close box keep the
// rows left checked; Cancel keeps none. "Select All" and "Select None" check
// and uncheck every row. Rows listed only for information (streaming
// playlists the page loaded) follow the entries' rows: unchecked, marked, and
// never checked by the user or the context menu. While the window is shown,
// a HEAD request per row fills its size and type columns as the answers come;
// a page (probably not a clip) or a failed probe is marked red and its row
// unchecked, unless the user has set that row's check already. An entry whose
// address is an HLS playlist or a DASH manifest is fetched instead
// (download/PlaylistProbes.h): a master with a choice of variants, or a
// manifest with a choice of video Representations, gets a drop-down of them
// in its type column, set to the one the height cap picks; a media playlist
// says its duration; a manifest the download would refuse is marked as a
// failed probe is. Closing the window cancels the probes still running.
#pragma once

#include <QDialog>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "download/HeadProbes.h"
#include "download/PlaylistProbes.h"
#include "scan/ScanCollaborators.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace platform {
class EventLoop;
}  // namespace platform

namespace ui {

class TfrmLeechPrompt final : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmLeechPrompt(QWidget* parent = nullptr);
  ~TfrmLeechPrompt() override;

  // The list's columns.
  enum Column { colFile = 0, colSize = 1, colType = 2 };

  // Replaces the rows by `captions`, every row checked, and sets labCount.
  void SetRows(const std::vector<std::string>& captions);
  // Whether each row is checked, in row order.
  std::vector<bool> CheckedRows() const;

  // Probes addresses[row] for every row with an address ("" : none), at
  // most eight at once, through `proxy`; the answers fill the row's size
  // and type columns. The checkable rows' HLS playlists are fetched, and
  // their default variant is the one `streamMaxHeight` picks.
  void StartProbes(platform::EventLoop& loop, const base::TProxyServer& proxy,
                   const std::vector<std::string>& addresses,
                   std::shared_ptr<net::TConnectionPool> pool = nullptr,
                   std::shared_ptr<net::TSpeedLimiter> speedLimiter = nullptr, int streamMaxHeight = 0,
                   const std::function<void(net::THttpTransport&)>& requestSetup = nullptr);
  // Shows one probe's answer in its row.
  void ShowProbeResult(std::size_t row, const download::TProbeResult& result);
  // Shows one playlist probe's answer in its row: a drop-down for a stream
  // with more than one choice, a refused manifest's problem, else texts as
  // for any file.
  void ShowPlaylistResult(std::size_t row, const download::TPlaylistProbeResult& result);
  // The row's drop-down of variants, nullptr when it has none.
  QComboBox* VariantBox(std::size_t row) const;
  // Row -> the variant's address (a manifest's: the Representation's id), for
  // each checked row whose drop-down the user set to another choice than the
  // one it started with.
  std::map<std::size_t, std::string> PickedVariants() const;

  static constexpr const char* kVariantHint = "The picture size to download";

  // Probes started and not yet answered.
  std::size_t ProbesRunning() const;

  void buContinueClick();
  void buSelectAllClick();
  void buSelectNoneClick();
  // Ends the prompt keeping no row.
  void buCancelClick();
  bool Cancelled() const { return cancelled_; }
  void miInvertClick();
  void miCheckAllClick();
  void miUnCheckAllClick();

  QTreeWidget* chklbFilesToLeech;  // a check list with size and type columns
  QLabel* labCount;
  QPushButton* buSelectAll;
  QPushButton* buSelectNone;
  QPushButton* buContinue;
  QPushButton* buCancel;
  QMenu* pumFilesToLeech;  // the list's context menu
  QAction* miInvert;
  QAction* miCheckAll;
  QAction* miUnCheckAll;

  // Closing by the close box ends like Continue.
  void reject() override;
  // Every way of closing ends here: the probes still running are cancelled.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SetAllRows(bool checked);
  void MarkFailed(QTreeWidgetItem& item);
  // Widens the type column to `wanted` (within kMaxTypeWidth), and the
  // window when the file column would have less than kMinFileWidth.
  void FitTypeColumn(int wanted);

  static constexpr int kMaxTypeWidth = 480;
  static constexpr int kMinFileWidth = 200;
  static constexpr int kTypePadding = 16;  // a cell's margins around its text

  std::unique_ptr<download::THeadProbes> probes_;
  std::unique_ptr<download::TPlaylistProbes> playlistProbes_;
  bool cancelled_ = false;
  // Set while the window itself changes rows, so that only the user's own
  // changes of a check count as the user's choice.
  bool ownChange_ = false;
  // The rows whose check the user has set; a probe's answer leaves them be.
  std::set<const void*> chosenRows_;
};

// The prompt as the page scanner sees it. Each showing probes its rows on
// `loop` through the proxy `proxy` names at that moment (the settings may
// change between showings), within the speed limit `speedLimiter` gives.
class LeechPrompt final : public scan::DownloadPrompt {
 public:
  using SpeedLimiterSource = std::function<std::shared_ptr<net::TSpeedLimiter>()>;
  LeechPrompt(platform::EventLoop& loop, std::function<base::TProxyServer()> proxy,
              SpeedLimiterSource speedLimiter = {});
  void ShowDownloadPrompt(std::vector<std::string>& entries) override;
  // The probes take and leave kept connections here (the downloads' own).
  void SetConnectionPool(std::shared_ptr<net::TConnectionPool> pool) { pool_ = std::move(pool); }
  // The StreamMaxHeight in force at each showing, which picks the variant a
  // stream's drop-down starts at.
  void SetStreamMaxHeight(std::function<int()> source) { streamMaxHeight_ = std::move(source); }
  // What each probe's request takes of the downloads' (the browser's
  // session), so that a server answers the prompt as it will the download.
  void SetRequestSetup(std::function<void(net::THttpTransport&)> setup) { requestSetup_ = std::move(setup); }
  // Only the variants the user changed: a stream left at its default goes on
  // following the height cap the settings have when its download starts, as
  // a stream shown without the prompt does.
  std::map<std::string, std::string> PickedVariants() const override { return picked_; }

 private:
  platform::EventLoop& loop_;
  std::function<base::TProxyServer()> proxy_;
  std::shared_ptr<net::TConnectionPool> pool_;
  SpeedLimiterSource speedLimiter_;
  std::function<int()> streamMaxHeight_;
  std::function<void(net::THttpTransport&)> requestSetup_;
  std::map<std::string, std::string> picked_;  // of the last showing
};

}  // namespace ui

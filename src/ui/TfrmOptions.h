// The options dialog: a modal window with four pages (General, Download,
// Files, Proxy) in which the user edits the settings of the store it is given.
// Created once at start-up from the store's record (read before any window
// exists), it fills its controls from that record; afterwards the controls
// change only by the user. It edits a copy: what Save stored is applied by
// whoever showed the dialog. Save
// hands the controls' values to the store and closes; Cancel and Escape close
// without storing, the controls keeping what the user changed. A failed save
// is shown in an error box and the dialog stays open. The bandwidth controls
// are loaded and saved but never shown. Every question to the user goes
// through the `platform::Dialogs` given.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "settings/SettingsStore.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QWidget;

namespace ui {

class TfrmOptions final : public QDialog {
  Q_OBJECT

 public:
  // Fills the Max Threads choice with "1" to "250", then every control from
  // the store's record as it stands (the dialog reads no file itself).
  TfrmOptions(settings::SettingsStore& store, platform::Dialogs& dialogs, QWidget* parent = nullptr);

  // Fills every control from the store's record again.
  void FillControls();
  // Hands the controls' values to the store, which writes the file; raises
  // settings::EOptionsWriteError when it cannot.
  void SaveOptions();
  // Shows the "General" page and runs the dialog modally; QDialog::Accepted
  // after a successful Save, QDialog::Rejected otherwise.
  int Execute();

  // The entries of a list box, in the order shown.
  static std::vector<std::string> Entries(const QListWidget* list);

  QTabWidget* pcOptions;
  QWidget* tsGeneral;
  QWidget* tsDownload;
  QWidget* tsFiles;
  QWidget* tsProxy;

  // Page "General".
  QGroupBox* gbGeneral;
  QLabel* laMaxThreads;
  QComboBox* cbMaxThreads;
  QLabel* laMaxThreadsRestart;
  QCheckBox* chkBandwidthThrottling;  // never shown
  QLabel* laBandwidth;                // never shown
  QComboBox* cbBandwidth;             // never shown
  QLabel* laSpeedLimit;
  QSpinBox* seSpeedLimit;  // kilobytes per second, 0: no limit
  QLabel* laKbs;                      // never shown
  QCheckBox* chkCheckForUpdates;
  QLabel* laConnectionsPerFile;
  QSpinBox* seConnectionsPerFile;
  QGroupBox* gbAdditional;
  QCheckBox* chkLeechPrompt;
  QCheckBox* chkShutdownWhenFinish;
  QCheckBox* chkForceShutdown;

  // Page "Download".
  QGroupBox* gbOutputFolder;
  QLineEdit* edOutputDir;
  QPushButton* buBrowse;
  QLabel* laOutputDirRestart;
  QGroupBox* rgDuplicateFile;
  QButtonGroup* duplicateFileChoice;  // ids 0..2 = OverwriteExistingFile
  QRadioButton* rbRenameNewFile;
  QRadioButton* rbOverwriteExistingFile;
  QRadioButton* rbDontDownload;

  // Page "Files".
  QGroupBox* gbActiveList;
  QListWidget* lbActiveList;
  QPushButton* buActiveAdd;
  QPushButton* buActiveTransfer;
  QPushButton* buActiveDelete;
  QMenu* pumActiveList;
  QAction* miActiveAdd;
  QAction* miActiveTransfer;
  QAction* miActiveDelete;
  QGroupBox* gbIgnoreList;
  QListWidget* lbIgnoreList;
  QPushButton* buIgnoreAdd;
  QPushButton* buIgnoreTransfer;
  QPushButton* buIgnoreDelete;
  QMenu* pumIgnoreList;
  QAction* miIgnoreAdd;
  QAction* miIgnoreTransfer;
  QAction* miIgnoreDelete;
  QCheckBox* chkWatchMediaRequests;
  QLabel* laStreamMaxHeight;
  QComboBox* cbStreamMaxHeight;  // item data: the height, 0 for no cap

  // Page "Proxy".
  QGroupBox* gbProxySettings;
  QCheckBox* chkUseProxyServer;
  QLabel* laProxy;
  QLineEdit* edProxy;
  QLabel* laProxyPort;
  QLineEdit* edProxyPort;
  QLabel* laUsername;
  QLineEdit* edUsername;
  QLabel* laPassword;
  QLineEdit* edPassword;

  QPushButton* buSave;
  QPushButton* buCancel;

 private:
  void BuildGeneralPage();
  void BuildDownloadPage();
  void BuildFilesPage();
  // Selects `height` in cbStreamMaxHeight, adding it when the list lacks it.
  void ShowStreamMaxHeight(int height);
  void BuildProxyPage();

  void chkShutdownWhenFinishClick();
  void chkUseProxyServerClick();
  void chkBandwidthThrottlingClick();
  void buBrowseClick();
  void AddEntry(QListWidget* list);
  void TransferEntry(QListWidget* from, QListWidget* to);
  void DeleteEntry(QListWidget* list);
  void buSaveClick();
  void buCancelClick();

  settings::SettingsStore& store_;
  platform::Dialogs& dialogs_;
};

}  // namespace ui

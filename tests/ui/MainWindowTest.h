// A fixture for tests of the main window: what the window drives beyond
// itself (the Qt loop, the download session, recording dialogs and shell,
// the error log, the stand-in viewer and prompt, a trash of its own), the test server it
// downloads from, and the settings file read at start, whose output folder is
// "out/" in the sandbox.
#pragma once

#include <memory>
#include <string>

#include "base/ErrorLog.h"
#include "platform/Dialogs.h"
#include "platform/Trash.h"
#include "platform/EventLoop.h"
#include "platform/qt/QtEventLoop.h"
#include "session/DownloadSession.h"
#include "settings/SettingsStore.h"
#include "support/RecordingShell.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"
#include "ui/StandIns.h"
#include "ui/TfrmVelmora.h"

namespace testsupport {

class MainWindowTest : public SandboxedTest {
 protected:
  void SetUp() override {
    sandbox.WriteFile("out/.keep", "");
    outputDir = sandbox / "out/";
  }
  // A derived fixture that has a TearDown of its own calls this one, after
  // whatever it built on the window is gone.
  void TearDown() override {
    window.reset();
    session.reset();
    server.Stop();
  }

  // settings.ini with the output folder, `maxThreads` and the lists (.flv and
  // .mp4 active, none ignored), then `extra` lines; and the store that has
  // read it, as the program reads it at start.
  void WriteSettings(int maxThreads, const std::string& extra) {
    sandbox.WriteFile("settings.ini", "[APPLICATION OPTIONS]\nOutputDir=" + outputDir + "\nMaxThreads=" +
                                          std::to_string(maxThreads) + "\nActiveList=.flv,.mp4\nIgnoreList=\n" +
                                          extra);
    store = std::make_unique<settings::SettingsStore>(sandbox.Path());
    store->LoadOptions();
  }
  // The window's links to these parts.
  ui::TfrmVelmoraLinks Links() {
    return ui::TfrmVelmoraLinks{*loop, dialogs, shell, *store, log, viewer, {}, {}, {}, &trash};
  }
  // The session of the settings read (the site queue's interval shortened),
  // then the window on it.
  void MakeWindow(ui::TfrmVelmoraLinks links) {
    session::TSessionSetup setup{log, prompt};
    setup.timeouts = timeouts;
    setup.siteQueueIntervalMs = 20;
    setup.keptQueuePath = keptQueuePath;
    setup.trash = &trash;
    session = std::make_unique<session::TDownloadSession>(*loop, store->Options(), setup);
    window = std::make_unique<ui::TfrmVelmora>(*session, std::move(links));
  }
  // Where the downloader puts this server's files.
  std::string SiteFolder() const { return outputDir + "127.0.0.1_" + std::to_string(server.Port()) + "/"; }

  std::unique_ptr<platform::EventLoop> loop = platform::CreateQtEventLoop();
  TestHttpServer server;
  std::string outputDir;
  platform::RecordingDialogs dialogs;
  RecordingShell shell;
  base::ErrorLog log;
  RecordingViewer viewer;
  KeepAllPrompt prompt;
  // The desktop's trash, in the sandbox.
  std::string trashFolder = sandbox / "Trash/";
  platform::Trash trash{trashFolder};
  std::unique_ptr<settings::SettingsStore> store;
  download::TClientTimeouts timeouts;
  // The session's kept queue; none when empty.
  std::string keptQueuePath;
  std::unique_ptr<session::TDownloadSession> session;
  std::unique_ptr<ui::TfrmVelmora> window;
};

}  // namespace testsupport

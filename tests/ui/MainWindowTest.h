// A fixture for tests of the main window: what the window drives beyond
// itself (the Qt loop, recording dialogs and shell, the error log, the
// stand-in viewer and prompt), the test server it downloads from, and the
// settings file it reads, whose output folder is "out/" in the sandbox.
#pragma once

#include <memory>
#include <string>

#include "base/ErrorLog.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/qt/QtEventLoop.h"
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
    server.Stop();
  }

  // settings.ini with the output folder, `maxThreads` and the lists (.flv and
  // .mp4 active, none ignored), then `extra` lines; and the store that reads it.
  void WriteSettings(int maxThreads, const std::string& extra) {
    sandbox.WriteFile("settings.ini", "[APPLICATION OPTIONS]\nOutputDir=" + outputDir + "\nMaxThreads=" +
                                          std::to_string(maxThreads) + "\nActiveList=.flv,.mp4\nIgnoreList=\n" +
                                          extra);
    store = std::make_unique<settings::SettingsStore>(sandbox.Path());
  }
  // The window's links to these parts, the site queue's interval shortened.
  ui::TfrmVelmoraLinks Links() {
    ui::TfrmVelmoraLinks links{*loop, dialogs, shell, *store, log, viewer, prompt, {}, {}, {}};
    links.siteQueueIntervalMs = 20;
    return links;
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
  std::unique_ptr<settings::SettingsStore> store;
  std::unique_ptr<ui::TfrmVelmora> window;
};

}  // namespace testsupport

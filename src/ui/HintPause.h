// How long hints stay visible. Qt keeps a widget's hint up for ten seconds or
// more unless the widget names a time of its own, so the pause is given, by
// an application-wide filter, to every widget that names none as its hint is
// about to show. A widget that names its own time keeps it. Hints of single
// items in item views keep Qt's time.
#pragma once

class QApplication;

namespace ui {

// The program's hint hide pause.
inline constexpr int kHintHidePauseMs = 4000;

// From now on the hints of `app`'s widgets stay visible `ms`; called again,
// the new pause replaces the old one.
void SetHintHidePause(QApplication& app, int ms = kHintHidePauseMs);

}  // namespace ui

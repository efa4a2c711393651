#pragma once

class QSettings;

namespace zorta::ui {

// The preferences of the window and the tray ("ui.ini"): "ui.ini" in ZORTA_DATA_DIR when that is
// set and not empty, else the per-user settings file. One object for the whole process, created
// on first use. It is synced when the application is about to quit and again at teardown, so a
// value written just before the program ends is not lost with the object's deferred saving.
QSettings *uiSettings();

} // namespace zorta::ui

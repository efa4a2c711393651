#pragma once

#include <QFont>

namespace zorta::ui {

// Registers the UI font from the resources (all its static weights); called once at start-up
// before any font is used. Without the font the system fallbacks of uiFont apply.
void loadAppFont();
// The UI font at a pixel size and weight (400 normal, 500 medium, 600 semi-bold, 700 bold).
QFont uiFont(int px, int weight);
// The monospace font of logs and editors.
QFont monoFont(int px);

} // namespace zorta::ui

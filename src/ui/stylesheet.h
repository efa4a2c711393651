#pragma once

#include <QString>

namespace zorta::ui {

// The application stylesheet for the current palette, with the Liquid Glass rules appended when
// that look is on.
QString buildStyleSheet();

} // namespace zorta::ui

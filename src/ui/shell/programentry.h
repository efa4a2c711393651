#pragma once

namespace zorta::ui {

// The whole run of the desktop program: command line, the one-instance check, start-up, the
// event loop and teardown. Returns the process exit code.
int runDesktopProgram(int argc, char *argv[]);

} // namespace zorta::ui

// The Qt face of orvelcfg: the main window, and the screenshot mode that
// writes a PNG of the main window, of each settings page and of each
// editor. Only orvelcfg with no arguments or --screenshots comes here, so
// the command-line faces never create a QApplication.
#ifndef ORVEL_GUI_GUI_APP_H_
#define ORVEL_GUI_GUI_APP_H_

#include <string>
#include <vector>

namespace orvel::gui {

int RunGui(int argc, char** argv);

// Writes the PNGs into `dir` (created when missing); returns 0 when all
// were written. The names written are put into `written`.
int RunScreenshots(int argc, char** argv, const std::string& dir);

}  // namespace orvel::gui

#endif  // ORVEL_GUI_GUI_APP_H_

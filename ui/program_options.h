// The program's diagnostic options. The program itself takes no configuration
// from the command line; these serve the README's pictures and the
// benchmarks:
//   --screenshot DIR     save both windows as PNG files into DIR and exit
//   --quit-after-show    print the milliseconds until the window was shown, exit
//   --report-scan-times  print where the test button is and how long each of
//                        its scans took (ui/diagnostics/scan_probe.h); messages go to stderr
//   --report-messages    print when each message box appears and when its text
//                        grows (ui/diagnostics/message_probe.h); the boxes are the real ones
// and the usual --help and --version.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>

namespace bt {

struct ProgramOptions {
  std::optional<QString> screenshot_dir;
  bool quit_after_show = false;
  bool report_scan_times = false;
  bool report_messages = false;
  // What to print and exit on instead of running: the help or the version
  // for stdout, or why the command line is wrong. Both empty: run.
  QString text;
  QString usage_error;
  bool answers_instead() const { return !text.isEmpty() || !usage_error.isEmpty(); }
};

// The exit status of a usage error, as brenvik-scan has it.
inline constexpr int kUsageExit = 2;

// True when the command line asks only for --help or --version, which need
// no display: the caller answers them with a QCoreApplication, so that they
// work where no window system is at hand.
bool asks_for_text_only(int argc, char** argv);

// Qt ends the process with an abort when it finds no window system. Before
// the application object is made: the one line to tell the user instead when
// the environment (read through `getenv`) offers no graphical session, that is
// when no platform is chosen (QT_QPA_PLATFORM, -platform) and neither DISPLAY
// nor WAYLAND_DISPLAY is set, or the X11 platform is chosen without DISPLAY.
// nullopt when the window system may be there.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> missing_display(int argc, char** argv, const EnvironmentLookup& getenv);

// Reads the command line (QCoreApplication::arguments(), the program's name
// first): -h/--help, -V/--version, the diagnostic options; any other option
// or argument is a usage error.
ProgramOptions parse_program_options(const QStringList& arguments);

// The command line without the platform choice (-platform NAME), as the
// application object would leave it: for reading the options where there is
// no window system to make that object for.
QStringList arguments_without_platform(int argc, char** argv);

// The text of --help: Japanese or English, its option descriptions lined up
// in one terminal column. parse_program_options() picks the language from
// the locale variables (core/message_language.h).
QString help_text(bool japanese);

// For options that answers_instead(): prints the text on stdout, or the
// usage error on stderr, and returns the exit status (0, 1 when stdout
// failed, kUsageExit).
int answer_text_only(const ProgramOptions& options);

}  // namespace bt

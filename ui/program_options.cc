#include "ui/program_options.h"

#include <QCommandLineParser>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/app_paths.h"
#include "core/error_text.h"
#include "core/message_language.h"
#include "posix/user_folders.h"

namespace bt {

bool asks_for_text_only(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const char* option : {"-h", "--help", "--help-all", "-V", "--version"}) {
      if (std::strcmp(argv[i], option) == 0) return true;
    }
  }
  return false;
}

std::optional<std::string> missing_display(int argc, char** argv, const EnvironmentLookup& getenv) {
  auto is_set = [&](const char* name) {
    std::optional<std::string> value = getenv(name);
    return value && !value->empty();
  };
  std::string platform = getenv("QT_QPA_PLATFORM").value_or("");
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
      platform = argv[i + 1];
    }
  }
  const bool x11 = platform.rfind("xcb", 0) == 0;
  if (!platform.empty() && !x11) return std::nullopt;
  if (is_set("DISPLAY") || (!x11 && is_set("WAYLAND_DISPLAY"))) return std::nullopt;
  return std::string("brenvik-tolvane: グラフィカルセッションが必要です(") +
         (x11 ? "X11 が選ばれていますが DISPLAY が設定されていません"
              : "DISPLAY も WAYLAND_DISPLAY も設定されていません") +
         ")。デスクトップのセッションから起動してください。";
}

QString help_text(bool japanese) {
  // Written out rather than Qt's: that one is English wherever Qt's
  // translations are not loaded (as for every answer given without a window
  // system), and lines up its columns by characters, not by the columns a
  // terminal gives kanji. help2man reads the section titles of both
  // languages for the manual pages.
  std::string text;
  HelpRows rows;
  if (japanese) {
    text =
        "使用法: brenvik-tolvane [オプション]\n"
        "ザウルスのライブラリデータを受信してMPFファイルを取り出します。\n"
        "\n"
        "操作はウィンドウで行います。次のオプションは動作確認用です。\n"
        "\n"
        "オプション:\n";
    rows = {
        {"-h, --help", "このヘルプを表示して終了します"},
        {"-V, --version", "バージョンを表示して終了します"},
        {"--screenshot <フォルダ>", "両方のウィンドウのPNG画像を<フォルダ>に保存して終了"},
        {"--quit-after-show", "ウィンドウが出るまでの時間(ミリ秒)を出力して終了"},
        {"--report-scan-times", "テストボタンの位置と、変換ごとの時間(ミリ秒)を出力"},
        {"--report-messages", "メッセージが出た時刻と、その文が増えた時刻を出力"},
    };
  } else {
    text =
        "Usage: brenvik-tolvane [OPTION]...\n"
        "Receive a Zaurus handheld's library data over a serial line and extract the\n"
        "MPF files in it.\n"
        "\n"
        "The program is used through its window (in Japanese); the options below are\n"
        "for diagnosis.\n"
        "\n"
        "Options:\n";
    rows = {
        {"-h, --help", "print this help and exit"},
        {"-V, --version", "print the version and exit"},
        {"--screenshot DIR", "save both windows as PNG files into DIR and exit"},
        {"--quit-after-show", "print the milliseconds until the window shows, exit"},
        {"--report-scan-times", "print where the test button is and each scan's time"},
        {"--report-messages", "print when each message box appears and grows"},
    };
  }
  return QString::fromStdString(text + help_rows(rows));
}

namespace {

QString dashed(const QString& name) {
  return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// Why `arguments` did not parse, in the program's own words: the parser's
// errorText() is English where Qt's translations are not loaded (the answers
// given without a window system) and Qt's Japanese where they are.
// `options` are those that `parser` knows.
QString usage_error_text(const QCommandLineParser& parser, const QStringList& arguments,
                         const QList<QCommandLineOption>& options) {
  if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty()) {
    QStringList named;
    for (const QString& name : unknown) named << dashed(name);
    named.removeDuplicates();  // -screenshot: "-s, -c, -r, -e, -n, …"
    return QStringLiteral("不明なオプションです: ") + named.join(QStringLiteral(", "));
  }
  // Otherwise an option lacks its value or has one it does not take
  // (--name=value, or -n=value for a one-letter name).
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QStringLiteral("--")) break;
    if (argument.size() < 2 || argument[0] != QLatin1Char('-')) continue;
    const qsizetype dashes = argument.startsWith(QStringLiteral("--")) ? 2 : 1;
    const qsizetype equals = argument.indexOf(QLatin1Char('='));
    const QString written = equals < 0 ? argument : argument.left(equals);
    const QString name = written.mid(dashes);
    const QString no_value = written + QStringLiteral(" に値は付けられません: ") + argument;
    // A single dash before several letters is several options at once, all
    // known here (an unknown one is told above) and none taking a value.
    if (dashes == 1 && name.size() > 1) {
      if (equals >= 0) return no_value;
      continue;
    }
    for (const QCommandLineOption& option : options) {
      if (!option.names().contains(name)) continue;
      const bool takes_value = !option.valueName().isEmpty();
      if (takes_value && equals < 0 && i + 1 == arguments.size()) {
        return written + QStringLiteral(" の後に") + option.valueName() +
               QStringLiteral("を指定してください。");
      }
      if (!takes_value && equals >= 0) return no_value;
      if (takes_value && equals < 0) ++i;  // the value, whatever it looks like
    }
  }
  return QStringLiteral("コマンドラインを読めません: ") + parser.errorText();
}

}  // namespace

ProgramOptions parse_program_options(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("ザウルスのライブラリデータを受信してMPFファイルを取り出します。"));
  const QCommandLineOption help = parser.addHelpOption();
  // -V, as brenvik-scan has it; Qt's own version option is -v.
  const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")},
                                   QStringLiteral("バージョンを表示して終了します。"));
  parser.addOption(version);
  QCommandLineOption screenshot(
      QStringLiteral("screenshot"),
      QStringLiteral("両方のウィンドウをPNG画像として<フォルダ>に保存して終了します。"),
      QStringLiteral("フォルダ"));
  QCommandLineOption quit_after_show(
      QStringLiteral("quit-after-show"),
      QStringLiteral("ウィンドウが表示されるまでの時間(ミリ秒)を出力して終了します。"));
  QCommandLineOption report_scan_times(
      QStringLiteral("report-scan-times"),
      QStringLiteral("テストボタンの位置と、その変換ごとの所要時間(ミリ秒)を出力します。"));
  QCommandLineOption report_messages(
      QStringLiteral("report-messages"),
      QStringLiteral("メッセージが表示された時刻と、その文が増えた時刻を出力します。"));
  parser.addOption(screenshot);
  parser.addOption(quit_after_show);
  parser.addOption(report_scan_times);
  parser.addOption(report_messages);

  ProgramOptions options;
  if (!parser.parse(arguments)) {
    // Qt's --help-all is found by its name alone; it takes no value either.
    options.usage_error =
        usage_error_text(parser, arguments,
                         {help, QCommandLineOption(QStringLiteral("help-all")), version, screenshot,
                          quit_after_show, report_scan_times, report_messages});
  } else if (!parser.positionalArguments().isEmpty()) {
    options.usage_error = QStringLiteral("引数は受け付けません: ") +
                          parser.positionalArguments().join(QLatin1Char(' '));
  }
  if (!options.usage_error.isEmpty()) return options;
  if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
    options.text = help_text(japanese_messages(process_env));
    return options;
  }
  if (parser.isSet(version)) {
    options.text = QStringLiteral("brenvik-tolvane " BT_VERSION "\n");
    return options;
  }

  if (parser.isSet(screenshot)) options.screenshot_dir = parser.value(screenshot);
  options.quit_after_show = parser.isSet(quit_after_show);
  options.report_scan_times = parser.isSet(report_scan_times);
  options.report_messages = parser.isSet(report_messages);
  return options;
}

QStringList arguments_without_platform(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && i + 1 < argc &&
        (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)) {
      ++i;
      continue;
    }
    arguments << QString::fromLocal8Bit(argv[i]);
  }
  return arguments;
}

int answer_text_only(const ProgramOptions& options) {
  if (!options.usage_error.isEmpty()) {
    // Two lines, the second indented, as brenvik-scan tells its own.
    std::fprintf(stderr,
                 "brenvik-tolvane: %s\n  使い方は brenvik-tolvane --help で表示されます。\n",
                 options.usage_error.toLocal8Bit().constData());
    return kUsageExit;
  }
  const QByteArray text = options.text.toLocal8Bit();
  if (std::fwrite(text.constData(), 1, text.size(), stdout) !=
          static_cast<std::size_t>(text.size()) ||
      std::fflush(stdout) != 0) {
    std::fprintf(stderr, "brenvik-tolvane: 標準出力に書き込めません: %s\n",
                 error_text(errno).c_str());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

}  // namespace bt

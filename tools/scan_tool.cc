#include "tools/scan_tool.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "convert/extract_mpf.h"
#include "core/error_text.h"
#include "core/frm_main.h"
#include "tools/console_display.h"

namespace bt {
namespace {

// help2man makes the manual page from this text and --version: a line that
// ends in a colon starts a section, an option line starts with two spaces.
constexpr const char* kUsage =
    "Usage: brenvik-scan [OPTION]... [--] RECEIVE_FILE [OUTPUT_DIR]\n"
    "Decode the data records of a saved receive file into .mpf files.\n"
    "\n"
    "Every data record of RECEIVE_FILE (getdata.txt, as the handheld sent it)\n"
    "becomes one .mpf file named after the current date and time\n"
    "(YYYYMMDD-hhmmss.mpf; _2, _3, ... when several fall in one second).\n"
    "Existing files are never replaced. Each path written is printed on\n"
    "stdout. Messages go to stderr, and so does the progress, as one line\n"
    "redrawn in place, when stderr is a terminal. Beside the files goes\n"
    "their index, named after the first one (YYYYMMDD-hhmmss.index.tsv):\n"
    "for each file its name, the title of its record, its modified time and\n"
    "its size, tab-separated in UTF-8.\n"
    "\n"
    "A RECEIVE_FILE of - is standard input. OUTPUT_DIR is where the .mpf\n"
    "files go; by default the folder of RECEIVE_FILE (for -, the current\n"
    "folder). It is created when missing, once RECEIVE_FILE is open. A path\n"
    "that is not a folder, a link to a missing target and the device folders\n"
    "(/dev, /proc, /sys) are refused. What is created is its user's alone:\n"
    "folders 0700, files 0600, whatever the umask.\n"
    "\n"
    "A data record that the end of the file cuts off, with neither a line\n"
    "end nor its closing quotation mark (a transfer that stopped, a file\n"
    "still being written), makes no .mpf file; the records before it do.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "  -V, --version  print the version and exit\n"
    "  --             end of options: what follows is a file name even when\n"
    "                 it begins with '-'\n"
    "\n"
    "Exit status:\n"
    "  0  the scan ran: also when the box header or the title record stopped\n"
    "     it, or when the file holds no data record (each said on stderr)\n"
    "  1  a file or a folder could not be read, made or written, or stdout\n"
    "     failed\n"
    "  2  bad usage\n"
    "  3  the last data record was cut off (said on stderr); the records\n"
    "     before it were written\n";

// The same in Japanese, for a Japanese locale; help2man reads its section
// titles (使用法, オプション) in that language too. The option names stay
// in the first column by themselves, so the descriptions line up on a
// terminal however wide the text after them is.
constexpr const char* kUsageJapanese =
    "使用法: brenvik-scan [オプション]... [--] 受信ファイル [出力フォルダ]\n"
    "保存された受信ファイルのデータレコードを .mpf ファイルに変換します。\n"
    "\n"
    "受信ファイル(ザウルスが送ったままの getdata.txt)のデータレコードは\n"
    "それぞれ、その時の日付と時刻の名前(YYYYMMDD-hhmmss.mpf、同じ秒に\n"
    "いくつもあれば _2, _3, ...)の .mpf ファイルになります。既にあるファイル\n"
    "は置き換えません。書いたファイルのパスを一つずつ標準出力に出力します。\n"
    "メッセージは標準エラー出力に出ます。標準エラー出力が端末なら、進み具合\n"
    "もそこに一行で書き直しながら出ます。ファイルの隣には、その一覧を最初の\n"
    "ファイルにちなむ名前(YYYYMMDD-hhmmss.index.tsv)で置きます。ファイルごと\n"
    "に名前、レコードの題名、更新時刻、大きさを、タブ区切りの UTF-8 で書き\n"
    "ます。\n"
    "\n"
    "受信ファイルが - なら標準入力を読みます。出力フォルダは .mpf ファイルの\n"
    "置き場所で、省略すると受信ファイルのフォルダ(- なら今のフォルダ)です。\n"
    "ないときは受信ファイルを開いた後に作ります。フォルダでないパス、ない\n"
    "ものを指すリンク、装置のフォルダ(/dev, /proc, /sys)は受け付けません。\n"
    "作るものは umask によらず本人だけのもの(フォルダ 0700、ファイル 0600)\n"
    "です。\n"
    "\n"
    "ファイルの終わりで切れたデータレコード(行の終わりも閉じる引用符もない\n"
    "もの。止まった転送や書き込み中のファイル)からは .mpf ファイルを作り\n"
    "ません。その前のレコードからは作ります。\n"
    "\n"
    "オプション:\n"
    "  -h, --help     このヘルプを表示して終了します\n"
    "  -V, --version  バージョンを表示して終了します\n"
    "  --             オプションの終わり: 後に続くものは - で始まっても\n"
    "                 ファイル名です\n"
    "\n"
    "終了ステータス:\n"
    "  0  変換を行った(ボックスの見出しや題名のレコードで止まったとき、\n"
    "     データレコードがないときも。それぞれ標準エラー出力に出ます)\n"
    "  1  ファイルかフォルダを読めなかった、作れなかった、書けなかった、\n"
    "     または標準出力に書けなかった\n"
    "  2  使い方の誤り\n"
    "  3  最後のデータレコードが切れていた(標準エラー出力に出ます)。その前の\n"
    "     レコードは書きました\n";

constexpr const char* kVersion = "brenvik-scan " BT_VERSION "\n";

// Under every usage error. The help itself stays in English: help2man reads
// its section titles ("Usage:", "Options:", "Exit status:") to make the
// manual page.
constexpr const char* kUsageHint = "使い方は brenvik-scan --help で表示されます。";

// The receive file "-" is standard input, as the shell's tools read it.
constexpr std::string_view kStandardInput = "-";
constexpr const char* kStandardInputPath = "/dev/stdin";

// The output folder without trailing separators, so that joining a name
// gives one separator; "/" stays "/".
std::string folder_of(std::string_view receive_file) {
  std::string parent = std::filesystem::path(receive_file).parent_path().string();
  return parent.empty() ? "." : parent;
}

std::string without_trailing_slashes(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

struct Arguments {
  enum Action { kScan, kHelp, kVersion, kUsageError } action = kScan;
  std::vector<std::string> operands;
  std::string error;  // for kUsageError, without the program's name
};

Arguments parse(int argc, const char* const* argv) {
  Arguments args;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      args.operands.emplace_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "-h" || arg == "--help") {
      args.action = Arguments::kHelp;
      return args;
    } else if (arg == "-V" || arg == "--version") {
      args.action = Arguments::kVersion;
      return args;
    } else {
      args.action = Arguments::kUsageError;
      args.error = "不明なオプションです: " + std::string(arg);
      return args;
    }
  }
  if (args.operands.empty()) {
    args.action = Arguments::kUsageError;
    args.error = "受信ファイルが指定されていません。";
  } else if (args.operands.size() > 2) {
    args.action = Arguments::kUsageError;
    args.error = "引数が多すぎます:";
    for (std::size_t i = 2; i < args.operands.size(); ++i) args.error += " " + args.operands[i];
  } else if (std::find(args.operands.begin(), args.operands.end(), "") != args.operands.end()) {
    args.action = Arguments::kUsageError;
    args.error = "空のファイル名は使えません。";
  }
  return args;
}

// Hands what is on stdout to the system now, so that a reader of a pipe has
// each line at once; a failed write (a full disk, a closed pipe) is said on
// stderr and fails the run.
int flush_out(const ScanToolIo& io) {
  if (std::fflush(io.out) != 0 || std::ferror(io.out)) {
    std::fprintf(io.err, "brenvik-scan: 標準出力に書き込めません: %s\n", error_text(errno).c_str());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace

int run_scan_tool(int argc, const char* const* argv, FileSystem& fs, Clock& clock,
                  const ScanToolIo& io) {
  const Arguments args = parse(argc, argv);
  switch (args.action) {
    case Arguments::kHelp:
      std::fputs(io.japanese ? kUsageJapanese : kUsage, io.out);
      return flush_out(io);
    case Arguments::kVersion:
      std::fputs(kVersion, io.out);
      return flush_out(io);
    case Arguments::kUsageError:
      ConsoleDisplay(io.err, false).show_message(args.error + "\n" + kUsageHint);
      return kExitUsage;
    case Arguments::kScan:
      break;
  }

  ConsoleDisplay display(io.err, io.err_is_tty);
  FrmMain form(display, fs, clock);
  form.separator = '/';
  const bool from_stdin = args.operands[0] == kStandardInput;
  form.receive_path = from_stdin ? kStandardInputPath : args.operands[0];
  form.tmp_dir = without_trailing_slashes(args.operands.size() == 2 ? args.operands[1]
                                          : from_stdin              ? "."
                                                                    : folder_of(args.operands[0]));

  if (io.refuse_output_folder) {
    if (std::string why = io.refuse_output_folder(form.tmp_dir); !why.empty()) {
      display.show_message("出力フォルダを使えません。\n" + form.tmp_dir + "\n" + why);
      return kExitFailure;
    }
  }
  // Opened and locked before the folder is made, so that a receive file that
  // cannot be read, or that a reception or a scan of the window holds (under
  // any name: a link, /dev/stdin), leaves no new folder behind. Nothing is
  // written beside the receive file: its lock is on the file itself.
  ScanOptions options;
  // A receive file may come down a pipe: brenvik-scan - < getdata.txt.
  options.allow_stream = true;
  Result<std::unique_ptr<ReadableFile>> receive_file =
      open_receive_file(form, form.receive_path, options);
  if (!receive_file.is_ok()) return kExitFailure;
  if (Status made = fs.create_directories(form.tmp_dir); !made.is_ok()) {
    display.show_message("出力フォルダを作成できません。\n" + form.tmp_dir + "\n" + made.message());
    return kExitFailure;
  }

  // Each path as soon as its file is whole: a scan stopped later (Ctrl-C, a
  // full disk) has told what it wrote, and a pipe reader can start on it. A
  // failed write to stdout is said once and remembered for the exit status;
  // the scan goes on, since its files are what the user asked for.
  int printed = kExitOk;
  options.on_file_written = [&](const std::string& path) {
    display.file_done();
    if (printed != kExitOk) return;
    std::fprintf(io.out, "%s\n", path.c_str());
    printed = flush_out(io);
  };
  options.opened = receive_file.value().get();
  ScanResult result = extract_mpf(form, options);
  receive_file.value().reset();
  display.clear_progress();

  // What the scan made nothing of, or cut off, it has said on stderr itself.
  int status = kExitFailure;
  switch (result.outcome) {
    case ScanOutcome::kCompleted:
      status = result.last_record_cut ? kExitCutRecord : kExitOk;
      break;
    case ScanOutcome::kStoppedByHeader:
    case ScanOutcome::kStoppedByTitle:
      status = kExitOk;
      break;
    case ScanOutcome::kRefused:
    case ScanOutcome::kFailed:
      break;
  }
  return printed == kExitOk ? status : kExitFailure;
}

int close_stdout(std::FILE* out, std::FILE* err, int status) {
  if (std::fclose(out) != 0 && status == kExitOk) {
    std::fprintf(err, "brenvik-scan: 標準出力に書き込めません: %s\n", error_text(errno).c_str());
    return kExitFailure;
  }
  return status;
}

}  // namespace bt

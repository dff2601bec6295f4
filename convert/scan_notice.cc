/*
 * Picks the message by the scan's outcome and, for a completed scan, by what its result recorded.
 * A cut last record is tested before the lack of files, since both can hold at once and the cut is
 * the more precise reason. Each message ends with the path on a line of its own.
 */
#include "convert/scan_notice.h"

namespace bt {
namespace {

constexpr const char* kNoFile = "MPFファイルは作成されませんでした。";

// Why a scan that read the whole file made no .mpf file, in plain words.
std::string why_no_file(const ScanResult& result) {
  // An empty file has no box header either, so it must be tested first to get its own reason.
  if (result.lines_read == 0) return "受信ファイルは空です。";
  if (!result.box_header_seen) {
    return "受信ファイルにボックスヘッダ(ZWWWPAGE.BOXの\"M\"の行)がありません。"
           "ザウルスから受信したファイルではないようです。";
  }
  // Lines that end in LF alone make the whole file a single line.
  if (result.line_feed_inside)
    return "受信ファイルの行がLFだけで区切られています。行の区切りはCRまたはCR LFです。";
  return "受信ファイルにデータレコード(\"D\"の行)がありません。";
}

std::string cut_record_text(const ScanResult& result) {
  const std::size_t written = result.written_paths.size();
  // With two titles held, the cut record is called number 3; the files made are counted
  // separately, from written_paths.
  std::string text = "受信ファイルの最後のデータレコード(" +
                     std::to_string(result.record_titles.size() + 1) + "件目、" +
                     std::to_string(result.cut_record_bytes) +
                     "バイト)は途中で切れています(行の終わりも、閉じる\"もありません)。"
                     "このレコードのMPFファイルは作成されませんでした";
  // Closes the sentence left open above, adding the count of files only when there are some.
  text += written == 0
              ? "。"
              : "(それより前の" + std::to_string(written) + "件のMPFファイルは作成済みです)。";
  if (result.cut_record_line_feed) {
    text += "行がLFだけで区切られているようです。行の区切りはCRまたはCR LFです。";
  } else {
    text +=
        "送信の途中で受信が終わったか、受信ファイルがまだ書き込まれている途中です。"
        "ザウルスからもう一度送信してください。";
  }
  return text;
}

}  // namespace

std::string scan_notice(const ScanResult& result, const std::string& path) {
  switch (result.outcome) {
    case ScanOutcome::kStoppedByHeader:
      return "ボックスヘッダにZWWWPAGE.BOXがないため、変換を終了しました。\n" + path;
    case ScanOutcome::kStoppedByTitle:
      return "タイトル行に「ブック」の列がないため、変換を終了しました。\n" + path;
    case ScanOutcome::kCompleted:
      if (result.last_record_cut) return cut_record_text(result) + "\n" + path;
      if (result.written_paths.empty()) return why_no_file(result) + kNoFile + "\n" + path;
      return {};
    case ScanOutcome::kRefused:
    case ScanOutcome::kFailed:
      return {};
  }
  // The switch has no default, so this return covers a value that matches none of its cases.
  return {};
}

}  // namespace bt

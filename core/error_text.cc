#include "core/error_text.h"

#include <cerrno>
#include <cstring>

namespace bt {
namespace {

struct ErrorWords {
  int error;
  const char* words;
};

// The errors that files, folders, lock files and serial devices meet. Some
// symbols share a number on Linux (EAGAIN and EWOULDBLOCK); the first entry
// wins.
constexpr ErrorWords kWords[] = {
    {ENOENT, "ファイルまたはフォルダがありません"},
    {ENOTDIR, "途中にフォルダでないものがあります"},
    {EACCES, "アクセスが拒否されました"},
    {EPERM, "この操作は許可されていません"},
    {EROFS, "読み取り専用の場所です"},
    {ENOSPC, "ディスクの空きが足りません"},
    {EDQUOT, "ディスクの使用量が上限に達しました"},
    {EFBIG, "ファイルが大きすぎます"},
    {EIO, "入出力エラーが発生しました"},
    {EBUSY, "装置が使用中です"},
    {ENODEV, "装置がありません"},
    {ENXIO, "装置が応答しません（ポートがないか、外されました）"},
    {EEXIST, "同じ名前のものがすでにあります"},
    {EISDIR, "フォルダです"},
    {ENOTEMPTY, "フォルダが空ではありません"},
    {ELOOP, "リンクが多すぎるか、循環しています"},
    {ENAMETOOLONG, "名前が長すぎます"},
    {EXDEV, "別のファイルシステムへは移せません"},
    {ETXTBSY, "ファイルが使用中です"},
    {EMFILE, "開いているファイルが多すぎます"},
    {ENFILE, "システム全体で開いているファイルが多すぎます"},
    {ENOMEM, "メモリが足りません"},
    {EAGAIN, "一時的に使えません"},
    {EINTR, "中断されました"},
    {EINVAL, "値が正しくありません"},
    {ENOTTY, "端末の操作に対応していない装置です"},
    {EBADF, "ファイルが開いていません"},
    {EPIPE, "読み手のいないパイプです"},
    {ESPIPE, "位置を移せないファイルです"},
    {ENOLCK, "ロックを使えません"},
    {ENOTSUP, "対応していない操作です"},
    {ENOSYS, "対応していない機能です"},
    {ETIMEDOUT, "時間切れになりました"},
    // What a USB serial adapter's driver returns once the adapter is gone or
    // stops answering.
    {EPROTO, "装置との通信に失敗しました"},
    {ESHUTDOWN, "装置が停止しました"},
    {ESTALE, "ネットワーク上のファイルが見えなくなりました"},
    {EOVERFLOW, "値が大きすぎます"},
};

}  // namespace

std::string error_text(int error) {
  for (const ErrorWords& entry : kWords) {
    if (entry.error == error) return entry.words;
  }
  if (const char* symbol = ::strerrorname_np(error)) {
    return std::string("システムのエラー ") + symbol;
  }
  return "システムのエラー " + std::to_string(error);
}

std::string error_in_brackets(int error) { return "（" + error_text(error) + "）"; }

}  // namespace bt

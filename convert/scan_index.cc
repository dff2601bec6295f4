/*
 * Builds the index text in memory from a scan's paths and titles, then writes it under a temporary
 * name and renames that file to a free final name. File sizes and times are read before the
 * temporary file is created. One status runs through the steps: the rename loop is entered only
 * when the write and `keep` succeeded, and a failure left at the end removes the temporary file.
 */
#include "convert/scan_index.h"

#include <cstdio>
#include <memory>

#include "convert/mpf_name.h"

namespace bt {
namespace {

constexpr std::string_view kHeader = "ファイル名\tタイトル\t更新日時\tバイト数\n";

std::string time_text(const LocalTime& t) {
  char text[32];
  // A four-digit year gives 19 characters, as in "2026-12-20 04:05:07", well within the buffer.
  const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year,
                                   t.month, t.day, t.hour, t.minute, t.second);
  return std::string(text, length);
}

std::string name_of(const std::string& path, char separator) {
  const std::size_t slash = path.rfind(separator);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Status write_whole(FileSystem& fs, const std::string& path, std::string_view text,
                   const KeepFile& keep) {
  Result<std::unique_ptr<WritableFile>> created = fs.create_writable(path, CreateMode::kExclusive);
  if (!created.is_ok()) return created.status();
  if (Status written = created.value()->append(text); !written.is_ok()) return written;
  return keep(std::move(created.value()));
}

std::string scan_index_text(FileSystem& fs, char separator, const std::vector<std::string>& paths,
                            const std::vector<std::string>& titles) {
  std::string text(kHeader);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    text += name_of(paths[i], separator);
    text += '\t';
    // Titles pair with paths by position; a path beyond the last title gets an empty field.
    if (i < titles.size()) text += titles[i];
    text += '\t';
    if (Result<FileInfo> info = fs.file_info(paths[i]); info.is_ok()) {
      text += time_text(info.value().modified) + '\t' + std::to_string(info.value().size);
    } else {
      // Keeps three tabs in the line, so a file without details still has four columns.
      text += '\t';
    }
    text += '\n';
  }
  return text;
}

}  // namespace

IndexWrite write_scan_index(FileSystem& fs, char separator, const std::vector<std::string>& paths,
                            const std::vector<std::string>& titles, const KeepFile& keep) {
  const std::string& first = paths.front();
  const std::size_t slash = first.rfind(separator);
  const std::string folder = slash == std::string::npos ? "" : first.substr(0, slash + 1);
  const std::string first_name = name_of(first, separator);
  // The path is set before the write, so a failure there still names the intended index.
  IndexWrite result{Status::ok(), folder + scan_index_name(first_name)};
  const std::string temporary =
      folder + mpf_temporary_name(scan_index_name(first_name), fs.writer_mark());

  result.status = write_whole(fs, temporary, scan_index_text(fs, separator, paths, titles), keep);
  // A name that is taken is passed by, as a record's file passes by the names
  // of its second: the files it lists are whole, and an old index (whose files
  // may be gone) is not the scan's to replace.
  for (int attempt = 1; result.status.is_ok(); ++attempt) {
    result.path = folder + scan_index_name(first_name, attempt);
    result.status = fs.rename_no_replace(temporary, result.path);
    const bool taken = result.status.code() == ErrorCode::kAlreadyExists;
    // On the last attempt kAlreadyExists stays in the status, so the temporary file is removed and
    // the caller sees the error.
    if (!taken || attempt == kMaxSequence) break;
    // Without this reset the loop condition would end the search at the first taken name.
    result.status = Status::ok();
  }
  if (!result.status.is_ok()) (void)fs.remove(temporary);
  return result;
}

}  // namespace bt

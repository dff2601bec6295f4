// A FileSystem in memory, with injected failures: a missing folder, a file
// that cannot be created, a disk that fills up after N bytes, a rename or a
// removal that fails. posix/file_system_contract_test.cc runs the same cases
// against it and the real disk.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/file_system.h"

namespace bt::test {

class MemoryFileSystem : public FileSystem {
 public:
  std::map<std::string, std::string> files;  // path -> content on "disk"
  // path -> content as of its last flush(): what would survive the program
  // dying now.
  std::map<std::string, std::string> flushed;
  // path -> content as of its last sync(): what would survive the machine
  // losing its power now, as far as the file's bytes go.
  std::map<std::string, std::string> synced;
  // The calls that decide what a crash of the machine leaves, in order:
  // "create PATH", "sync PATH" (a file's sync()), "rename FROM TO",
  // "sync_folder PATH".
  std::vector<std::string> disk_events;
  // The folders that exist: these, their parents, and every folder that
  // holds a file of `files`.
  std::set<std::string> directories;
  std::set<std::string> unreadable;   // open_readable fails with kPermissionDenied
  std::set<std::string> uncreatable;  // create_writable fails with kPermissionDenied
  // Pipes and devices: open_readable for a regular file refuses them; for a
  // stream it reads their content in `files`.
  std::set<std::string> streams;
  // Symbolic links: create_locked and open_readable for the program's own
  // file refuse them as they do streams; any other open reads the content in
  // `files`, as if through the link.
  std::set<std::string> symlinks;
  // Files whose own lock (ReadableFile::lock, create_locked) is held now.
  std::set<std::string> locked_files;
  std::set<std::string> unrenamable;  // rename_no_replace from there fails with kIo
  std::set<std::string> unremovable;  // remove fails with kPermissionDenied
  // Appends fail with kNoSpace once this many bytes have been written in all.
  std::size_t space_left = SIZE_MAX;
  // The append that meets the end of space_left writes what still fits
  // before it fails, as a real disk does; otherwise it writes nothing.
  bool partial_appends = false;
  // path -> holder text of the lock_file() locks held now. Two forms on one
  // memory disk play two copies of the program.
  std::map<std::string, std::string> locks;
  bool fail_create_directories = false;
  bool fail_flush = false;        // flush() fails with kIo
  bool fail_sync = false;         // sync() fails with kIo
  bool fail_sync_folder = false;  // sync_folder() fails with kIo
  bool fail_close = false;        // close() fails with kIo (the file is closed all the same)
  bool fail_list = false;         // list_folder fails with kIo
  // Largest read a ReadableFile hands out, to exercise chunk boundaries.
  std::size_t read_chunk = 1 << 16;
  // A read that would go past this many bytes of a file fails with kIo, as a
  // failing disk would in the middle of a file.
  std::size_t readable_bytes = SIZE_MAX;
  int open_writers = 0;                          // files created and not yet closed or destroyed
  LocalTime modified_at{2026, 12, 20, 4, 5, 7};  // file_info's time of every file
  // This process's mark (its id alone here), and the writers that run now,
  // by the text of their marks: "200", "200-5000-" and a boot's id.
  WriterMark mark{4242, std::nullopt};
  std::set<std::string> running;

  Result<std::unique_ptr<ReadableFile>> open_readable(const std::string& path,
                                                      ReadableKind kind) override {
    if (unreadable.count(path)) return Status::error(ErrorCode::kPermissionDenied, "denied");
    if (kind != ReadableKind::kRegularFileOrStream && streams.count(path))
      return Status::error(ErrorCode::kNotRegularFile, "not a regular file");
    if (kind == ReadableKind::kOwnFile && symlinks.count(path))
      return Status::error(ErrorCode::kNotRegularFile, "not a regular file");
    auto it = files.find(path);
    if (it == files.end()) return Status::error(ErrorCode::kNotFound, "no such file");
    return std::unique_ptr<ReadableFile>(
        new Reader(*this, path, it->second, read_chunk, readable_bytes));
  }

  Result<std::unique_ptr<WritableFile>> create_writable(const std::string& path,
                                                        CreateMode mode) override {
    if (uncreatable.count(path)) return Status::error(ErrorCode::kPermissionDenied, "denied");
    if (!folder_exists(parent_of(path))) return Status::error(ErrorCode::kNotFound, "no folder");
    if (mode == CreateMode::kExclusive && files.count(path))
      return Status::error(ErrorCode::kAlreadyExists, "exists");
    files[path].clear();
    flushed[path].clear();
    generation[path] = ++last_generation;
    synced.erase(path);
    disk_events.push_back("create " + path);
    return std::unique_ptr<WritableFile>(new Writer(*this, path));
  }

  Result<std::unique_ptr<WritableFile>> create_locked(const std::string& path) override {
    if (streams.count(path) || symlinks.count(path))
      return Status::error(ErrorCode::kNotRegularFile, "not a regular file");
    if (uncreatable.count(path)) return Status::error(ErrorCode::kPermissionDenied, "denied");
    if (locked_files.count(path)) return Status::error(ErrorCode::kBusy, "");
    auto created = create_writable(path, CreateMode::kReplace);
    if (created.is_ok()) static_cast<Writer&>(*created.value()).hold_lock();
    return created;
  }

  Status create_directories(const std::string& path) override {
    if (fail_create_directories) return Status::error(ErrorCode::kPermissionDenied, "denied");
    for (std::string part = path; !part.empty(); part = parent_of(part)) {
      if (files.count(part)) return Status::error(ErrorCode::kNotRegularFile, "not a folder");
    }
    directories.insert(path);
    return Status::ok();
  }

  Status rename_no_replace(const std::string& from, const std::string& to) override {
    if (unrenamable.count(from)) return Status::error(ErrorCode::kIo, "rename failed");
    if (!files.count(from)) return Status::error(ErrorCode::kNotFound, "no such file");
    if (files.count(to)) return Status::error(ErrorCode::kAlreadyExists, "exists");
    files[to] = std::move(files[from]);
    flushed[to] = std::move(flushed[from]);
    generation[to] = generation[from];
    if (auto it = synced.find(from); it != synced.end()) {
      synced[to] = std::move(it->second);
      synced.erase(from);
    }
    files.erase(from);
    flushed.erase(from);
    generation.erase(from);
    disk_events.push_back("rename " + from + " " + to);
    return Status::ok();
  }

  // The syncs handed over by sync_later and sync_folder_later. They end at
  // once, unless `hold_syncs`: then each waits until the test ends it
  // (end_sync), or until its PendingSync goes, as a real one would.
  struct HeldSync {
    std::function<Status()> work;
    std::optional<Status> outcome;
  };
  bool hold_syncs = false;
  std::vector<std::shared_ptr<HeldSync>> held_syncs;  // in the order handed over
  void end_sync(std::size_t index) {
    HeldSync& held = *held_syncs.at(index);
    if (!held.outcome) held.outcome = held.work();
  }

  std::unique_ptr<PendingSync> sync_later(std::unique_ptr<WritableFile> file) override {
    return hand_over(
        [file = std::shared_ptr<WritableFile>(std::move(file))] { return sync_and_close(*file); });
  }

  std::unique_ptr<PendingSync> sync_folder_later(const std::string& path) override {
    return hand_over([this, path] {
      if (fail_sync_folder) return Status::error(ErrorCode::kIo, "folder sync failed");
      if (!folder_exists(path)) return Status::error(ErrorCode::kNotFound, "no such folder");
      disk_events.push_back("sync_folder " + path);
      return Status::ok();
    });
  }

  Status remove(const std::string& path) override {
    if (unremovable.count(path)) return Status::error(ErrorCode::kPermissionDenied, "denied");
    if (!files.count(path)) return Status::error(ErrorCode::kNotFound, "no such file");
    files.erase(path);
    flushed.erase(path);
    generation.erase(path);
    synced.erase(path);
    return Status::ok();
  }

  Result<std::vector<std::string>> list_folder(const std::string& path) override {
    if (fail_list) return Status::error(ErrorCode::kIo, "list failed");
    if (!folder_exists(path)) return Status::error(ErrorCode::kNotFound, "no such folder");
    const std::string prefix = path + "/";
    std::set<std::string> names;
    auto add_child = [&](const std::string& below) {
      if (!below.starts_with(prefix) || below.size() == prefix.size()) return;
      names.insert(below.substr(prefix.size(), below.find('/', prefix.size()) - prefix.size()));
    };
    for (const auto& [file, content] : files) add_child(file);
    for (const std::string& folder : directories) add_child(folder);
    return std::vector<std::string>(names.begin(), names.end());
  }

  // Every file was last changed at `modified_at`.
  Result<FileInfo> file_info(const std::string& path) override {
    auto it = files.find(path);
    if (it == files.end()) return Status::error(ErrorCode::kNotFound, "no such file");
    return FileInfo{it->second.size(), modified_at};
  }

  Result<std::unique_ptr<HeldFolder>> hold_folder(const std::string& path) override {
    if (!folder_exists(path)) return Status::error(ErrorCode::kNotFound, "no such folder");
    if (holding_folder) return Status::error(ErrorCode::kBusy, "another folder is held");
    return std::unique_ptr<HeldFolder>(new Held(*this));
  }

  WriterMark writer_mark() override { return mark; }
  // This process runs, as do the writers in `running`.
  bool writer_runs(const WriterMark& writer) override {
    return writer == mark || running.count(writer_mark_text(writer)) > 0;
  }

  Result<std::unique_ptr<FileLock>> lock_file(const std::string& path,
                                              std::string_view holder) override {
    if (auto held = locks.find(path); held != locks.end())
      return Status::error(ErrorCode::kBusy, held->second);
    if (!folder_exists(parent_of(path))) return Status::error(ErrorCode::kNotFound, "no folder");
    locks[path] = std::string(holder);
    // The lock is a file that names its holder while it is held.
    files[path] = holder;
    return std::unique_ptr<FileLock>(new Lock(*this, path));
  }

 private:
  class Pending : public PendingSync {
   public:
    explicit Pending(std::shared_ptr<HeldSync> held) : held_(std::move(held)) {}
    ~Pending() override {
      if (!held_->outcome) held_->outcome = held_->work();
    }
    std::optional<Status> outcome(std::chrono::nanoseconds) override { return held_->outcome; }

   private:
    std::shared_ptr<HeldSync> held_;
  };

  std::unique_ptr<PendingSync> hand_over(std::function<Status()> work) {
    auto held = std::make_shared<HeldSync>(HeldSync{std::move(work), std::nullopt});
    if (hold_syncs) {
      held_syncs.push_back(held);
    } else {
      held->outcome = held->work();
    }
    return std::make_unique<Pending>(std::move(held));
  }

  class Lock : public FileLock {
   public:
    Lock(MemoryFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    ~Lock() override {
      fs_.locks.erase(path_);
      if (auto file = fs_.files.find(path_); file != fs_.files.end()) file->second.clear();
    }

   private:
    MemoryFileSystem& fs_;
    std::string path_;
  };

  // Which file a name holds: a writer whose file was removed, or replaced
  // by another of the same name, goes on writing into a file of its own.
  std::map<std::string, int> generation;
  int last_generation = 0;

  static std::string parent_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
  }
  bool folder_exists(const std::string& path) const {
    if (path.empty() || directories.count(path)) return true;
    const std::string prefix = path + "/";
    auto below = [&](const std::string& p) { return p.starts_with(prefix); };
    return std::any_of(directories.begin(), directories.end(), below) ||
           std::any_of(files.begin(), files.end(), [&](const auto& f) { return below(f.first); });
  }

  // The folder never moves in memory.
  bool holding_folder = false;
  class Held : public HeldFolder {
   public:
    explicit Held(MemoryFileSystem& fs) : fs_(fs) { fs_.holding_folder = true; }
    ~Held() override { fs_.holding_folder = false; }
    bool still_named() const override { return true; }

   private:
    MemoryFileSystem& fs_;
  };

  class Reader : public ReadableFile {
   public:
    Reader(MemoryFileSystem& fs, std::string path, std::string content, std::size_t chunk,
           std::size_t readable)
        : fs_(fs),
          path_(std::move(path)),
          generation_(fs_.generation.count(path_) ? fs_.generation.at(path_) : 0),
          content_(std::move(content)),
          chunk_(chunk),
          readable_(readable) {}
    ~Reader() override {
      if (locked_) fs_.locked_files.erase(path_);
    }
    // Locked, it reads what the name holds then: a reception that began
    // after the open gave the name to a file of its own.
    Status lock() override {
      if (locked_ || fs_.streams.count(path_)) return Status::ok();
      if (!fs_.locked_files.insert(path_).second) return Status::error(ErrorCode::kBusy, "");
      locked_ = true;
      auto named = fs_.generation.find(path_);
      auto file = fs_.files.find(path_);
      if (named != fs_.generation.end() && named->second != generation_ &&
          file != fs_.files.end()) {
        content_ = file->second;
        generation_ = named->second;
      }
      return Status::ok();
    }
    Result<std::size_t> read(char* buffer, std::size_t capacity) override {
      std::size_t n = std::min({capacity, chunk_, content_.size() - pos_});
      if (n > 0 && pos_ + n > readable_) return Status::error(ErrorCode::kIo, "read error");
      std::memcpy(buffer, content_.data() + pos_, n);
      pos_ += n;
      return n;
    }

   private:
    MemoryFileSystem& fs_;
    std::string path_;
    int generation_;  // of the file it has open
    bool locked_ = false;
    std::string content_;  // a snapshot, as an open file would see
    std::size_t chunk_;
    std::size_t readable_;
    std::size_t pos_ = 0;
  };

  class Writer : public WritableFile {
   public:
    Writer(MemoryFileSystem& fs, std::string path)
        : fs_(fs), path_(std::move(path)), generation_(fs_.generation[path_]) {
      ++fs_.open_writers;
    }
    ~Writer() override {
      if (open_) --fs_.open_writers;
      release_lock();
    }
    void hold_lock() {
      fs_.locked_files.insert(path_);
      locked_ = true;
    }
    bool still_named(const std::string& path) const override {
      auto it = fs_.generation.find(path);
      return open_ && it != fs_.generation.end() && it->second == generation_;
    }
    Status append(std::string_view data) override {
      if (!open_) return Status::error(ErrorCode::kIo, "closed");
      const std::size_t fits = data.size() <= fs_.space_left ? data.size()
                               : fs_.partial_appends         ? fs_.space_left
                                                             : 0;
      fs_.space_left -= fits;
      (still_named(path_) ? fs_.files[path_] : orphan_).append(data.substr(0, fits));
      written_ += fits;
      if (fits < data.size()) return Status::error(ErrorCode::kNoSpace, "disk full");
      return Status::ok();
    }
    std::uint64_t bytes_written() const override { return written_; }
    Status flush() override {
      if (!open_) return Status::error(ErrorCode::kIo, "closed");
      if (fs_.fail_flush) return Status::error(ErrorCode::kIo, "flush failed");
      if (still_named(path_)) fs_.flushed[path_] = fs_.files[path_];
      return Status::ok();
    }
    Status sync() override {
      if (!open_) return Status::error(ErrorCode::kIo, "closed");
      if (fs_.fail_sync) return Status::error(ErrorCode::kIo, "sync failed");
      if (still_named(path_)) {
        fs_.flushed[path_] = fs_.files[path_];
        fs_.synced[path_] = fs_.files[path_];
      }
      fs_.disk_events.push_back("sync " + path_);
      return Status::ok();
    }
    Status close() override {
      if (open_) --fs_.open_writers;
      open_ = false;
      release_lock();
      if (fs_.fail_close) return Status::error(ErrorCode::kIo, "close failed");
      return Status::ok();
    }

   private:
    void release_lock() {
      if (locked_) fs_.locked_files.erase(path_);
      locked_ = false;
    }

    MemoryFileSystem& fs_;
    std::string path_;
    int generation_;
    std::string orphan_;  // what it writes once its name is gone
    bool open_ = true;
    bool locked_ = false;
    std::uint64_t written_ = 0;
  };
};

}  // namespace bt::test

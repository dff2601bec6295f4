#include "qt/open_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/error_text.h"

namespace bt {
namespace {

// The system's limits in their own words: ENOSPC and EMFILE mean neither a
// full disk nor too many files here.
std::string inotify_failure(int error) {
  if (error == ENOSPC)
    return "inotify の監視の数が上限 (fs.inotify.max_user_watches) に達しています";
  if (error == EMFILE) return "inotify の数が上限 (fs.inotify.max_user_instances) に達しています";
  return "inotify" + error_in_brackets(error);
}

}  // namespace

OpenWatch::OpenWatch(const std::string& device, KernelFolders kernel) : kernel_(std::move(kernel)) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
    add({PortOpener::Seen::kUnwatched, 0, {}, device + " が見つかりません"});
    return;
  }
  rdev_ = st.st_rdev;
  own_ = descriptors_of(static_cast<long>(::getpid()), rdev_, kernel_).value_or(0);
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0 || ::inotify_add_watch(fd_, device.c_str(), IN_OPEN) < 0) {
    add({PortOpener::Seen::kUnwatched, 0, {}, inotify_failure(errno)});
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  readable_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(readable_.get(), &QSocketNotifier::activated, &context_,
                   [this] { on_readable(); });
  // After the open has returned: the caller goes on at once, and a port that
  // closes again before the event loop turns (the start-up check) costs no
  // look at every process.
  first_look_.setSingleShot(true);
  QObject::connect(&first_look_, &QTimer::timeout, &context_, [this] { look(false); });
  first_look_.start(0);
}

OpenWatch::~OpenWatch() { stop_watching(); }

void OpenWatch::stop_watching() {
  first_look_.stop();
  readable_.reset();
  if (fd_ < 0) return;
  // Closing an inotify descriptor waits until the kernel has retired its
  // watch, a grace period that took 18 ms here: at the end of every
  // reception, with the window waiting. Nothing here uses the number again.
  background_look_detail::run_detached([fd = std::exchange(fd_, -1)] { ::close(fd); });
}

bool OpenWatch::read_events() {
  if (fd_ < 0) return false;
  bool opened = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & (IN_OPEN | IN_Q_OVERFLOW)) opened = true;
      // The node went (the adapter was pulled out): nothing more will come.
      if (event->mask & IN_IGNORED) readable_->setEnabled(false);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return opened;
}

void OpenWatch::on_readable() {
  if (read_events()) look(true);
}

void OpenWatch::catch_up() { on_readable(); }

void OpenWatch::own_opens(const std::function<void()>& work) {
  catch_up();
  // No look starts during `work`, which does not turn the event loop.
  if (look_ && !look_->done()) look_own_unsure_ = true;
  work();
  (void)read_events();
}

std::vector<PortOpener> OpenWatch::openers() const {
  std::vector<PortOpener> openers = openers_;
  if (look_again_ || (look_ && !look_->done() && look_after_open_))
    openers.push_back({PortOpener::Seen::kLooking, 0, {}, {}});
  return openers;
}

void OpenWatch::look(bool after_open) {
  if (look_ && !look_->done()) {
    // It may have passed the opener already.
    look_again_ = look_again_ || after_open;
    return;
  }
  start_look(after_open);
}

void OpenWatch::start_look(bool after_open) {
  look_after_open_ = after_open;
  look_own_unsure_ = false;
  look_ = std::make_unique<BackgroundLook<Seen>>(
      [rdev = rdev_, kernel = kernel_](std::stop_token stop) {
        Seen seen{device_users(rdev, kernel, stop), {}};
        for (long pid : seen.users.others) seen.names.push_back(process_name(pid, kernel));
        return seen;
      },
      [this](const Seen& seen) { looked(seen); });
}

// Who has the device open now. After an open that inotify told of, where
// nobody new is seen: this process's own when it holds more descriptors than
// its port's, else a process this user cannot look at, else one that had
// closed it again before the look.
void OpenWatch::looked(const Seen& seen) {
  const DeviceUsers& users = seen.users;
  bool named = false;
  for (std::size_t i = 0; i < users.others.size(); ++i) {
    const long pid = users.others[i];
    const bool known = std::any_of(openers_.begin(), openers_.end(),
                                   [pid](const PortOpener& o) { return o.pid == pid; });
    if (known) continue;
    add({PortOpener::Seen::kNamed, pid, seen.names[i], {}});
    named = true;
  }
  const bool own = !look_own_unsure_ && users.own > own_;
  if (look_after_open_ && !named && !own)
    add({users.hidden ? PortOpener::Seen::kOtherUser : PortOpener::Seen::kGone, 0, {}, {}});
  if (look_again_) {
    look_again_ = false;
    start_look(true);  // drops the look that is telling this, as it may
  }
}

void OpenWatch::add(PortOpener opener) {
  if (std::find(openers_.begin(), openers_.end(), opener) == openers_.end())
    openers_.push_back(std::move(opener));
}

}  // namespace bt

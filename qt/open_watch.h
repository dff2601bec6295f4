// Who else opens a device while this program has it open. The port's
// exclusive mode (TIOCEXCL) keeps every other user's program out, but not
// root's: a root service that opens the port (ModemManager probing it)
// reads bytes meant for this program, and writes to the far end. inotify
// tells of every open of the device's node (IN_OPEN), and each time /proc is
// looked at for who has it open. At the start, who has it open already.
//
// inotify does not say who opened the node, and a process that has run for
// hours may be the one, so each look is at every process: seconds where
// thousands hold hundreds of descriptors each. The looks run on a thread of
// their own (qt/background_look.h), one at a time: opens that come
// during one are looked for by one more after it. The watch lives on the
// event loop of the thread that makes it (a QSocketNotifier on the inotify
// descriptor); nothing of it blocks.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "posix/kernel_folders.h"
#include "posix/processes.h"
#include "qt/background_look.h"
#include "serial/serial_port.h"

namespace bt {

class OpenWatch {
 public:
  // Watches `device`, a node this process has just opened. A watch that
  // cannot be set up says so as its one opener (PortOpener::kUnwatched).
  explicit OpenWatch(const std::string& device, KernelFolders kernel = {});
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // Takes in what inotify holds now, as the event loop would; before the
  // device closes. The look at the start waits for the event loop: a port
  // closed before it turns (the start-up check) has received nothing.
  void catch_up();

  // Runs `work`, whose opens of the device are this process's own and are
  // not counted: what came before it is taken in first, what came during it
  // is dropped.
  void own_opens(const std::function<void()>& work);

  // The device closes: no open is watched for any more. The looks that opens
  // have asked for go on; what they find is added when they end.
  void stop_watching();

  // In the order noticed. While a look that an open asked for has not ended,
  // one kLooking entry at the end stands for that open.
  std::vector<PortOpener> openers() const;

 private:
  // What one look saw: who has the device open, and the others' names.
  struct Seen {
    DeviceUsers users;
    std::vector<std::string> names;  // of users.others
  };

  // Reads every waiting event; true when one of them was an open (or the
  // queue overflowed, which may have dropped one).
  bool read_events();
  void on_readable();
  // A look now, or, while one runs, one more after it.
  void look(bool after_open);
  void start_look(bool after_open);
  void looked(const Seen& seen);
  void add(PortOpener opener);

  KernelFolders kernel_;
  dev_t rdev_ = 0;
  int own_ = 0;  // this process's descriptors of the device when the watch began
  int fd_ = -1;
  QObject context_;
  std::unique_ptr<QSocketNotifier> readable_;  // goes before fd_
  QTimer first_look_;
  std::vector<PortOpener> openers_;

  std::unique_ptr<BackgroundLook<Seen>> look_;  // the last look started
  bool look_after_open_ = false;                // it was asked for by an open
  // This process opened the device itself while it ran (own_opens): its own
  // descriptors then tell nothing of who else did.
  bool look_own_unsure_ = false;
  bool look_again_ = false;  // an open came while it ran: one more look after it
};

}  // namespace bt

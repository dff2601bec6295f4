/*
 * Finds out what keeps a serial device busy or has made it vanish, and words the answer for the
 * user in Japanese. For a busy device, find_port_holders gathers evidence in falling order of
 * precision: processes that have it open, then the lock file's holder, then the bare fact that
 * some process is hidden. port_holder_text turns that list into one line per holder and appends
 * advice for ModemManager and brltty. The two hint functions serve a port that is gone, and give
 * an empty string when no brltty claim explains it. Nothing is kept here between calls.
 */
#include "posix/port_holder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "posix/desktop_services.h"
#include "posix/device_lock.h"
#include "posix/processes.h"
#include "posix/tty_driver.h"

namespace bt {
namespace {

constexpr std::string_view kModemManager = "ModemManager";
constexpr std::string_view kBrltty = "brltty";

// With pid 812, a holder named brltty reads "brltty (PID 812)"; one without a name is told by its
// PID alone.
std::string who(const PortHolder& holder) {
  const std::string pid = "PID " + std::to_string(holder.pid);
  return holder.name.empty() ? pid + " のﾌﾟﾛｸﾞﾗﾑ" : holder.name + " (" + pid + ")";
}

std::string holder_line(const PortHolder& holder, const std::string& device,
                        const std::string& lock_folder) {
  // A hidden holder must return from its own case: its pid is 0 and its name empty, so who() would
  // print a meaningless PID 0.
  switch (holder.seen) {
    case PortHolder::Seen::kOpen:
      break;
    case PortHolder::Seen::kLockFile:
      return who(holder) + " が " + device + " を使っています (ﾛｯｸﾌｧｲﾙ " + lock_folder + "/" +
             lock_file_name(device) + ")";
    case PortHolder::Seen::kHidden:
      return "他のﾕｰｻﾞｰのﾌﾟﾛｾｽが " + device +
             " を開いています (どのﾌﾟﾛｾｽかは、このﾕｰｻﾞｰには見えません)";
  }
  return who(holder) + " が " + device + " を開いています";
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back.
std::string last_part(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string modem_manager_advice(const std::string& device, const TtyDriver& driver) {
  // The USB ids match the adapter whatever tty name it gets on the next plug-in. Without them the
  // rule falls back to the name: /dev/ttyS0 gives KERNEL=="ttyS0".
  const std::string match = driver.usb ? "ATTRS{idVendor}==\"" + driver.usb->vendor +
                                             "\", ATTRS{idProduct}==\"" + driver.usb->product + "\""
                                       : "KERNEL==\"" + last_part(device) + "\"";
  return "ModemManager (ﾓﾃﾞﾑを管理するｻｰﾋﾞｽ) が、差し込まれたこの機器をﾓﾃﾞﾑかどうか調べて"
         "います。その間 (差し込んでから約20秒) はﾎﾟｰﾄを開いたままにして、ｻﾞｳﾙｽに AT ｺﾏﾝﾄﾞを"
         "送ります。しばらく待ってからやり直してください。\n"
         "毎回こうならないように、次の1行を /etc/udev/rules.d/99-brenvik-tolvane.rules に書いて、"
         "機器を差し直してください：\n" +
         match + ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
}

// What keeps brltty off an adapter on a Debian system, where the brltty
// service starts at boot and looks for a display on every USB device it
// knows: a display named by its serial number or its driver, or no brltty.
std::string brltty_remedy() {
  return "点字ﾃﾞｨｽﾌﾟﾚｲを使わないなら、sudo apt remove brltty で取り除いてから、機器を差し直して"
         "ください。使うなら、/etc/brltty.conf でその表示器を braille-device usb:ｼﾘｱﾙ番号 か "
         "braille-driver 機種 (2文字) で指定し、sudo systemctl restart brltty を実行してから、"
         "機器を差し直してください。";
}

std::string brltty_holder_advice() {
  return "brltty (点字ﾃﾞｨｽﾌﾟﾚｲのためのｿﾌﾄ) が、この機器を点字ﾃﾞｨｽﾌﾟﾚｲと見て使っています。\n" +
         brltty_remedy();
}

std::string brltty_claim_text(const BrlttyClaim& claim) {
  std::string device = "USB 機器 " + claim.id.vendor + ":" + claim.id.product;
  // The product name may be empty; the ids alone then identify the device, with no empty brackets.
  if (!claim.product.empty()) device += " (" + claim.product + ")";
  return "brltty (点字ﾃﾞｨｽﾌﾟﾚｲのためのｿﾌﾄ) が " + device +
         " を点字ﾃﾞｨｽﾌﾟﾚｲと見て取ったため、そのｼﾘｱﾙﾎﾟｰﾄは消えています。\n" + brltty_remedy();
}

bool names_usb_adapter(const std::string& device) {
  const std::string name = last_part(device);
  // The "usb-" prefix covers the links udev makes under /dev/serial/by-id.
  return name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0 || name.rfind("usb-", 0) == 0;
}

}  // namespace

std::vector<PortHolder> find_port_holders(const std::string& device, const std::string& lock_folder,
                                          const KernelFolders& kernel, std::stop_token stop) {
  std::vector<PortHolder> holders;
  struct stat target {};
  // stat follows links, so a by-id link leads to the device number of the tty itself. A missing
  // path or anything but a character device has no holders.
  if (::stat(device.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) return holders;

  DeviceUsers users = device_users(target.st_rdev, kernel, stop);
  // Part of the processes seen: nobody can be named, nor said to be hidden.
  if (stop.stop_requested()) return holders;
  std::sort(users.others.begin(), users.others.end());
  for (long pid : users.others) holders.push_back({pid, process_name(pid, kernel)});
  // This process is named only when no other has the device open.
  if (holders.empty() && users.own > 0) {
    const long self = static_cast<long>(::getpid());
    holders.push_back({self, process_name(self, kernel)});
  }
  if (!holders.empty()) return holders;

  // Judged as the lock's taker judges it.
  if (std::optional<long> pid = lock_holder(lock_folder, device)) {
    // Reached only when nobody was seen with the device open, so a process that has both the
    // device and its lock is listed once.
    holders.push_back({*pid, process_name(*pid, kernel), PortHolder::Seen::kLockFile});
    return holders;
  }
  if (users.hidden) holders.push_back({0, {}, PortHolder::Seen::kHidden});
  return holders;
}

std::string port_holder_text(const std::string& device, const std::string& lock_folder,
                             const KernelFolders& kernel, std::stop_token stop) {
  const std::vector<PortHolder> holders = find_port_holders(device, lock_folder, kernel, stop);
  std::string text;
  bool modem_manager = false;
  bool brltty = false;
  for (const PortHolder& holder : holders) {
    if (!text.empty()) text += '\n';
    text += holder_line(holder, device, lock_folder);
    // A hidden holder is the sole entry of its list, so the plain assignment below overwrites no
    // earlier match.
    modem_manager = modem_manager || holder.name == kModemManager;
    brltty = brltty || holder.name == kBrltty;
    // A hidden holder is ModemManager's only where it is probing this port.
    if (holder.seen == PortHolder::Seen::kHidden)
      modem_manager = modem_manager_probe(device, kernel).has_value();
  }
  // Either flag implies at least one holder line, so the newline put first here never opens the
  // text.
  if (modem_manager) (text += '\n') += modem_manager_advice(device, tty_driver(device, kernel));
  if (brltty) (text += '\n') += brltty_holder_advice();
  return text;
}

std::string missing_device_hint(const std::string& device, const KernelFolders& kernel) {
  // The search below is not given the device, so any claim would do; without this check a missing
  // ttyS0 would be blamed on brltty holding some unrelated USB device.
  if (!names_usb_adapter(device)) return {};
  std::optional<BrlttyClaim> claim = any_brltty_claim(kernel);
  return claim ? brltty_claim_text(*claim) : std::string();
}

std::string lost_device_hint(const std::string& usb_interface, const KernelFolders& kernel) {
  // Here the lost port's own USB interface is asked about, so no check of the name is needed.
  std::optional<BrlttyClaim> taken = brltty_took(usb_interface, kernel);
  return taken ? brltty_claim_text(*taken) : std::string();
}

}  // namespace bt

/*
 * Works out which process keeps a serial device busy and turns the answer into lines for the user.
 * find_port_holders() goes from the strongest evidence to the weakest and stops at the first that
 * yields a holder: open descriptors, then the lock file, then services whose descriptors are
 * hidden. port_holder_text() prints those holders and adds advice for the two known services.
 * missing_device_hint() has no device to look at, so it goes by the device's name and by whether
 * brltty runs.
 */
#include "platform/port_holder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "core/posix_io.h"
#include "platform/device_lock.h"
#include "platform/tty_driver.h"

namespace bt {
namespace {

constexpr std::string_view kModemManager = "ModemManager";
constexpr std::string_view kBrltty = "brltty";

struct CloseFolder {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Folder = std::unique_ptr<DIR, CloseFolder>;

Folder open_folder(const std::string& path) { return Folder(::opendir(path.c_str())); }

// Tells process folders from the other entries of the folder: "4000001" gives 4000001, while
// "self", "0" and an empty name give nullopt. The bound is tested before each multiplication, so
// the largest result is 1,000,000,009, which fits even a 32-bit long.
std::optional<long> pid_of(const char* name) {
  long pid = 0;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9' || pid > 100'000'000) return std::nullopt;
    pid = pid * 10 + (*c - '0');
  }
  return pid > 0 ? std::optional<long>(pid) : std::nullopt;
}

std::optional<std::string> read_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content = read_small_file(fd);
  ::close(fd);
  return content;
}

std::string process_name(long pid, const KernelFolders& kernel) {
  // A process may end between the listing and this read; its name is then empty, and who() falls
  // back to the PID alone.
  std::string name = read_file(kernel.proc + "/" + std::to_string(pid) + "/comm").value_or("");
  if (std::size_t end = name.find('\n'); end != std::string::npos) name.erase(end);
  return name;
}

bool is_service(const std::string& name) { return name == kModemManager || name == kBrltty; }

// Whether one of the descriptors in `fd_folder` is the device `rdev`; nullopt
// when this user may not look.
std::optional<bool> has_open(const std::string& fd_folder, dev_t rdev) {
  Folder fds = open_folder(fd_folder);
  // Kept apart from false: "could not look" still lets a service be suspected, "looked and did not
  // find it" rules the process out.
  if (!fds) return std::nullopt;
  while (const dirent* entry = ::readdir(fds.get())) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    // Follows the descriptor's link to what it has open.
    if (::stat((fd_folder + "/" + entry->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
        st.st_rdev == rdev)
      return true;
  }
  return false;
}

std::string who(const PortHolder& holder) {
  const std::string pid = "PID " + std::to_string(holder.pid);
  return holder.name.empty() ? pid + " のﾌﾟﾛｸﾞﾗﾑ" : holder.name + " (" + pid + ")";
}

std::string holder_line(const PortHolder& holder, const std::string& device,
                        const std::string& lock_folder) {
  switch (holder.seen) {
    case PortHolder::Seen::kOpen:
      return who(holder) + " が " + device + " を開いています";
    case PortHolder::Seen::kLockFile:
      return who(holder) + " が " + device + " を使っています (ﾛｯｸﾌｧｲﾙ " + lock_folder + "/" +
             lock_file_name(device) + ")";
    case PortHolder::Seen::kRunning:
      break;
  }
  return who(holder) + " が " + device + " を開いているかもしれません";
}

// Without a slash rfind() gives npos, and npos + 1 is 0, so the whole text is returned.
std::string last_part(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string modem_manager_advice(const std::string& device, const TtyDriver& driver) {
  // The udev rule matches the adapter by its USB numbers where they are known, else by the
  // kernel's name, such as KERNEL=="ttyS4" for /dev/ttyS4. That fallback needs the resolved path:
  // the name of a link would not match KERNEL.
  const std::string match = driver.usb ? "ATTRS{idVendor}==\"" + driver.usb->vendor +
                                             "\", ATTRS{idProduct}==\"" + driver.usb->product + "\""
                                       : "KERNEL==\"" + last_part(device) + "\"";
  return "ModemManager は新しい機器がﾓﾃﾞﾑかどうかを数秒かけて調べます。数秒待ってから"
         "やり直してください。\n"
         "毎回こうなるなら、この機器を調べさせないように、次の1行を "
         "/etc/udev/rules.d/99-brenvik-tolvane.rules に書いて、機器を差し直してください：\n" +
         match + ", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
}

// `id` is empty or brings its own leading blank, as in " (1a86:7523)". The blank after it is added
// only when there is an id, so the sentence closes up without one.
std::string brltty_remedy(const std::string& id) {
  return "点字ﾃﾞｨｽﾌﾟﾚｲを使わないなら、sudo apt remove brltty で取り除いてください。"
         "使うなら、/etc/brltty.conf の braille-device にその表示器を指定してください。"
         "udev の規則 85-brltty.rules が brltty を起動しているなら、それを /etc/udev/rules.d/ "
         "に写して、この機器" +
         id + (id.empty() ? "" : " ") + "の行を消してください。";
}

std::string brltty_advice(const TtyDriver& driver) {
  const std::string id =
      driver.usb ? " (" + driver.usb->vendor + ":" + driver.usb->product + ")" : std::string();
  return "brltty (点字ﾃﾞｨｽﾌﾟﾚｲのためのｿﾌﾄ) が、この機器を点字ﾃﾞｨｽﾌﾟﾚｲと見て使っています。\n" +
         brltty_remedy(id);
}

// Judges by the name alone, since the device is missing and cannot be examined. rfind() with
// position 0 is a test of the beginning.
bool names_usb_adapter(const std::string& device) {
  const std::string name = last_part(device);
  return name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0 || name.rfind("usb-", 0) == 0;
}

bool by_pid(const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; }

// Needs only the names of the processes, so it also finds a service whose descriptors this user
// may not see.
bool process_runs(std::string_view wanted, const KernelFolders& kernel) {
  Folder processes = open_folder(kernel.proc);
  if (!processes) return false;
  while (const dirent* entry = ::readdir(processes.get())) {
    if (std::optional<long> pid = pid_of(entry->d_name);
        pid && process_name(*pid, kernel) == wanted)
      return true;
  }
  return false;
}

}  // namespace

std::vector<PortHolder> find_port_holders(const std::string& device, const std::string& lock_folder,
                                          const KernelFolders& kernel) {
  std::vector<PortHolder> holders;
  struct stat target {};
  // The device number compared below has a meaning only for a device node; for a missing path or
  // an ordinary file there is no holder to look for.
  if (::stat(device.c_str(), &target) != 0 || !S_ISCHR(target.st_mode)) return holders;

  const long self = static_cast<long>(::getpid());
  bool self_has_it = false;
  std::vector<PortHolder> hidden_services;
  if (Folder processes = open_folder(kernel.proc)) {
    while (const dirent* entry = ::readdir(processes.get())) {
      std::optional<long> pid = pid_of(entry->d_name);
      if (!pid) continue;
      std::optional<bool> open =
          has_open(kernel.proc + "/" + entry->d_name + "/fd", target.st_rdev);
      // From here on the process either has the device open or hides its descriptors. A hidden one
      // is kept only if it is a known service, and apart from the proven holders, because it is no
      // more than a suspicion.
      if (open && !*open) continue;
      if (open && *pid == self) {
        self_has_it = true;
        continue;
      }
      PortHolder holder{*pid, process_name(*pid, kernel), PortHolder::Seen::kOpen};
      if (open) {
        holders.push_back(std::move(holder));
      } else if (is_service(holder.name)) {
        holder.seen = PortHolder::Seen::kRunning;
        hidden_services.push_back(std::move(holder));
      }
    }
  }
  // This process is named only when no other has the device open; beside a real rival its own
  // descriptor would mislead the user. The holder's `seen` stays at its default, kOpen.
  if (holders.empty() && self_has_it) holders.push_back({self, process_name(self, kernel)});
  if (!holders.empty()) {
    // readdir() promises no order; sorting keeps the message the same from call to call.
    std::sort(holders.begin(), holders.end(), by_pid);
    return holders;
  }

  // Judged as the lock's taker judges it.
  if (std::optional<long> pid = lock_holder(lock_folder, device)) {
    holders.push_back({*pid, process_name(*pid, kernel), PortHolder::Seen::kLockFile});
    return holders;
  }
  // Both take USB adapters only; a built-in port held by a hidden process
  // (a login on a serial console) is not theirs.
  if (hidden_services.empty() || !tty_driver(device, kernel).usb) return {};
  std::sort(hidden_services.begin(), hidden_services.end(), by_pid);
  return hidden_services;
}

std::string port_holder_text(const std::string& device, const std::string& lock_folder,
                             const KernelFolders& kernel) {
  const std::vector<PortHolder> holders = find_port_holders(device, lock_folder, kernel);
  std::string text;
  bool modem_manager = false;
  bool brltty = false;
  for (const PortHolder& holder : holders) {
    if (!text.empty()) text += '\n';
    text += holder_line(holder, device, lock_folder);
    modem_manager = modem_manager || holder.name == kModemManager;
    brltty = brltty || holder.name == kBrltty;
  }
  // The flags gather over all holders, so each service's advice comes once, after the last holder
  // line, even if several of its processes were found. The driver is looked up only when some
  // advice needs it.
  if (!modem_manager && !brltty) return text;
  const TtyDriver driver = tty_driver(device, kernel);
  if (modem_manager) (text += '\n') += modem_manager_advice(device, driver);
  if (brltty) (text += '\n') += brltty_advice(driver);
  return text;
}

std::string missing_device_hint(const std::string& device, const KernelFolders& kernel) {
  if (!names_usb_adapter(device) || !process_runs(kBrltty, kernel)) return {};
  return "brltty (点字ﾃﾞｨｽﾌﾟﾚｲのためのｿﾌﾄ) が動いています。CH340 などの機器は、差すとすぐ "
         "brltty に取られて消えることがあります。\n" +
         brltty_remedy("");
}

}  // namespace bt

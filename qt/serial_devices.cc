/*
 * Lists the serial ports Qt reports and gives each a name that stays the same across replugging
 * where a link provides one. The list is sorted by device path first, then name_by_id replaces the
 * names; the device path itself is left alone. Later lookups compare a stored path with both
 * fields, then by the file behind the links, so a setting saved in either form still finds its
 * device.
 */
#include "qt/serial_devices.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <algorithm>
#include <map>

namespace bt {
namespace {

std::string text(const QString& s) { return s.trimmed().toStdString(); }

// The file behind every link; empty for a path that does not exist.
QString resolved(const std::string& path) {
  return QFileInfo(QString::fromStdString(path)).canonicalFilePath();
}

}  // namespace

void name_by_id(std::vector<SerialDevice>& devices, const std::string& by_id_dir) {
  const QDir dir(QString::fromStdString(by_id_dir));
  std::map<QString, std::string> link_to;  // resolved device -> link
  // Sorted, so that of two links to one device the same one wins every time.
  for (const QFileInfo& link :
       dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
    const QString target = link.canonicalFilePath();
    // A link whose device has gone resolves to nothing and is skipped. emplace keeps the first
    // entry for a target, which is why the sorted order decides between two links.
    if (!target.isEmpty()) link_to.emplace(target, link.absoluteFilePath().toStdString());
  }
  for (SerialDevice& device : devices) {
    auto it = link_to.find(resolved(device.device));
    if (it != link_to.end()) device.name = it->second;
  }
}

std::vector<SerialDevice> list_serial_devices(const std::string& by_id_dir) {
  std::vector<SerialDevice> devices;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    SerialDevice device;
    device.device = text(info.systemLocation());
    // The fallback name, kept when no link points to the device.
    device.name = device.device;
    device.manufacturer = text(info.manufacturer());
    device.product = text(info.description());
    device.serial_number = text(info.serialNumber());
    devices.push_back(std::move(device));
  }
  std::sort(devices.begin(), devices.end(),
            [](const SerialDevice& a, const SerialDevice& b) { return a.device < b.device; });
  name_by_id(devices, by_id_dir);
  return devices;
}

DeviceSource system_devices() {
  return {[] { return list_serial_devices(); },
          {"/dev", "/dev/serial", kByIdDir},
          [](const std::string& device) { return tty_driver(device); }};
}

const SerialDevice* find_device(const std::vector<SerialDevice>& devices, const std::string& path) {
  const QString target = resolved(path);
  for (const SerialDevice& device : devices) {
    if (device.name == path || device.device == path) return &device;
    // The check for empty matters: two paths that do not exist both resolve to an empty string and
    // would otherwise count as the same device.
    if (!target.isEmpty() && resolved(device.device) == target) return &device;
  }
  return nullptr;
}

// "Prolific" with "Prolific USB-Serial Controller" gives the product alone. An unknown maker takes
// the same branch, as every string starts with an empty one.
std::string device_summary(const SerialDevice& device) {
  std::string summary = device.manufacturer;
  // Some drivers repeat the maker at the start of the product name.
  if (!device.product.empty() && device.product.rfind(device.manufacturer, 0) != 0) {
    if (!summary.empty()) summary += ' ';
    summary += device.product;
  } else if (!device.product.empty()) {
    summary = device.product;
  }
  if (!device.serial_number.empty()) {
    if (!summary.empty()) summary += ", ";
    summary += "シリアル番号：" + device.serial_number;
  }
  return summary;
}

}  // namespace bt

/*
 * Implements the settings store and the serial port purely in memory, with the factories at the
 * end handing each out as an owning interface pointer. Settings live only as long as their store
 * object. The port accepts its configuration but never opens, so it has no input or events to
 * deliver.
 */
#include "ui/stub_platform.h"

#include <map>

namespace bt {
namespace {

class StubStore : public SettingsStore {
 public:
  std::string GetSetting(const std::string& app, const std::string& section, const std::string& key,
                         const std::string& default_value) override {
    // Looked up with find, since operator[] would insert an empty value that later reads would
    // return instead of their default.
    auto it = values_.find(app + "/" + section + "/" + key);
    return it == values_.end() ? default_value : it->second;
  }
  Status SaveSetting(const std::string& app, const std::string& section, const std::string& key,
                     const std::string& value) override {
    values_[app + "/" + section + "/" + key] = value;
    return Status::ok();
  }

 private:
  std::map<std::string, std::string> values_;
};

class StubPort : public SerialPort {
 public:
  CommResult set_CommPort(std::int16_t number) override {
    port_ = number;
    return CommResult::success();
  }
  std::int16_t CommPort() const override { return port_; }
  CommResult set_Settings(const std::string&) override { return CommResult::success(); }
  CommResult set_Handshaking(int) override { return CommResult::success(); }
  CommResult set_RThreshold(int) override { return CommResult::success(); }
  bool PortOpen() const override { return false; }
  CommResult set_PortOpen(bool open) override {
    // Opening fails whatever number was set, while closing succeeds even though nothing was open.
    if (open) return CommResult::failure(kCommErrorPortNotFound, "not found");
    return CommResult::success();
  }
  void set_InBufferCount(int) override {}
  std::string Input() override { return {}; }
  int CommEvent() const override { return 0; }
  std::string LostReason() const override { return {}; }
  // The handler is dropped, so callers must not wait for it to be called.
  void set_OnComm(std::function<void()>) override {}

 private:
  std::int16_t port_ = 1;
};

}  // namespace

std::unique_ptr<SettingsStore> make_stub_settings_store() { return std::make_unique<StubStore>(); }
std::unique_ptr<SerialPort> make_stub_serial_port() { return std::make_unique<StubPort>(); }

}  // namespace bt

/*
 * Settings live in one flat map, which a test seeds with set() and inspects with get() while other
 * code goes through the SettingsStore calls. Both save calls end in SaveSettings, where writes are
 * refused, logged and counted; set() bypasses it, so seeding works even with fail_writes on and
 * leaves no trace in the logs.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include "serial/settings_store.h"

namespace bt::test {

// A settings store in a map; records the order of writes.
class MemorySettingsStore : public SettingsStore {
 public:
  std::map<std::string, std::string> values;  // "app/section/key" -> text
  // App and section are left out, so equal keys from two sections look alike here.
  std::vector<std::string> writes;            // "KEY=value" in order
  int store_writes = 0;                       // writes of the whole store
  bool fail_writes = false;

  static std::string address(const std::string& app, const std::string& section,
                             const std::string& key) {
    return app + "/" + section + "/" + key;
  }
  // A key in the program's own section.
  void set(const std::string& key, const std::string& value) {
    values[address(kSettingsApp, kSettingsSection, key)] = value;
  }
  // Null means the key is absent; a stored empty text gives a valid pointer.
  const std::string* get(const std::string& key) const {
    auto it = values.find(address(kSettingsApp, kSettingsSection, key));
    return it == values.end() ? nullptr : &it->second;
  }

  std::string GetSetting(const std::string& app, const std::string& section, const std::string& key,
                         const std::string& default_value) override {
    auto it = values.find(address(app, section, key));
    return it == values.end() ? default_value : it->second;
  }
  Status SaveSetting(const std::string& app, const std::string& section, const std::string& key,
                     const std::string& value) override {
    return SaveSettings(app, section, {{key, value}});
  }
  Status SaveSettings(const std::string& app, const std::string& section,
                      const Values& pairs) override {
    // Tested before the loop, so a refused batch changes nothing.
    if (fail_writes) return Status::error(ErrorCode::kIo, "store is read-only");
    for (const auto& [key, value] : pairs) {
      values[address(app, section, key)] = value;
      writes.push_back(key + "=" + value);
    }
    // Once per batch: three pairs add three entries to writes but one here.
    ++store_writes;
    return Status::ok();
  }
};

}  // namespace bt::test

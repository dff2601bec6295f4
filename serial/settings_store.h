// The per-user store of text settings, addressed by application, section and
// key. The platform adapter keeps it in QSettings; tests use a map.
#pragma once

#include <string>

#include "core/status.h"

namespace bt {

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The stored text, or `default_value` when the key is absent.
  virtual std::string GetSetting(const std::string& app, const std::string& section,
                                 const std::string& key, const std::string& default_value) = 0;
  virtual Status SaveSetting(const std::string& app, const std::string& section,
                             const std::string& key, const std::string& value) = 0;
};

inline constexpr const char* kSettingsApp = "Vantorel";
inline constexpr const char* kSettingsSection = "Quillmere";

}  // namespace bt

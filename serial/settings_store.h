// The per-user store of text settings, addressed by application, section and
// key. The platform adapter keeps it in a plain text file; tests use a map.
#pragma once

#include <string>
#include <utility>
#include <vector>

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
  // Every key of `values` (key, text), in that order, in one write of the
  // store: the dialog's OK replaces the settings file once. All or nothing:
  // on a failure none of them is stored.
  using Values = std::vector<std::pair<std::string, std::string>>;
  virtual Status SaveSettings(const std::string& app, const std::string& section,
                              const Values& values) = 0;
};

inline constexpr const char* kSettingsApp = "Vantorel";
inline constexpr const char* kSettingsSection = "Quillmere";

}  // namespace bt

#include "arabic_locale.h"

#include <locale.h>

#include <cstdlib>
#include <cstring>

namespace hesto {

extern "C" char** environ;

namespace {

// Every category variable the C library reads besides LC_ALL and LANG.
constexpr const char* kCategoryVariables[] = {
    "LC_CTYPE",   "LC_COLLATE", "LC_TIME",   "LC_MONETARY",   "LC_MESSAGES",       "LC_PAPER",
    "LC_NAME",    "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
};

std::vector<EnvSetting>& replaced() {
  static std::vector<EnvSetting> settings;
  return settings;
}

// Whether the C library can load the named locale.
bool locale_available(const char* name) {
  locale_t loaded = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
  if (loaded == static_cast<locale_t>(0)) return false;
  freelocale(loaded);
  return true;
}

}  // namespace

std::vector<EnvSetting> arabic_locale_settings(const std::function<bool(const char*)>& available) {
  const char* base = nullptr;
  for (const char* candidate : {"ar_IQ.UTF-8", "C.UTF-8"}) {
    if (available(candidate)) {
      base = candidate;
      break;
    }
  }
  if (base == nullptr) return {};
  // LC_ALL would override the numbers' category, and any category variable
  // the user set would keep its own locale: all go, and LANG names the base.
  std::vector<EnvSetting> settings{{"LC_ALL", std::nullopt}};
  for (const char* name : kCategoryVariables) settings.push_back({name, std::nullopt});
  settings.push_back({"LANG", base});
  settings.push_back({"LC_NUMERIC", "C"});
  // Looked at before the messages' locale; also overrides a LANGUAGE of the user's.
  settings.push_back({"LANGUAGE", "ar"});
  return settings;
}

void use_arabic_locale() {
  std::vector<EnvSetting>& before = replaced();
  before.clear();
  for (const EnvSetting& setting : arabic_locale_settings(locale_available)) {
    const char* old = std::getenv(setting.name.c_str());
    before.push_back({setting.name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
    if (setting.value) {
      ::setenv(setting.name.c_str(), setting.value->c_str(), 1);
    } else {
      ::unsetenv(setting.name.c_str());
    }
  }
}

const std::vector<EnvSetting>& launch_environment_settings() { return replaced(); }

std::vector<std::string> launch_environment() {
  const std::vector<EnvSetting>& settings = replaced();
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    bool set_here = false;
    for (const EnvSetting& setting : settings) set_here = set_here || setting.name == name;
    if (!set_here) out.emplace_back(text);
  }
  for (const EnvSetting& setting : settings) {
    if (setting.value) out.push_back(setting.name + "=" + *setting.value);
  }
  return out;
}

}  // namespace hesto

#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shared/jsonform.h"
#include "shared/synced.h"

namespace quillane {

// A settings value as the settings file may hold it: a whole number, a fraction (a volume set remotely), or
// the digit text that a drop-down list of the setup application stores until it is converted.
using SettingValue = std::variant<std::int64_t, double, std::string>;

[[nodiscard]] Json to_json(const SettingValue& value);

// The process-wide state record. Each program creates one in main and hands it to the modules that need it.
// Fields written on one thread and read on others are atomic or Synced, so no reader sees a torn value; no
// operation needs two fields to change together.
struct GlobalVars {
  // `now` is the moment of creation (Clock::now), the initial value of the three timestamps.
  explicit GlobalVars(double now);
  GlobalVars(const GlobalVars&) = delete;
  GlobalVars& operator=(const GlobalVars&) = delete;

  Synced<std::string> username;
  Synced<std::string> pcname;
  const std::string config_file = "config.json";
  const std::string temp_file = "temp.json";
  const std::string pcsettings_file = "pcsettings.json";
  Synced<SettingValue> screenshotfps{SettingValue{std::int64_t{8}}};
  std::atomic<std::int64_t> screenshotfpstemp{8};
  std::atomic<std::int64_t> screenshotquality{20};
  std::atomic<std::int64_t> screenshotscale{40};
  Synced<std::string> config_file_path;
  Synced<std::string> temp_file_path;
  Synced<std::string> pc_settings_path;
  // No value after the directory could not be made; empty before the first attempt.
  Synced<std::optional<std::string>> program_dir{std::string()};
  Synced<std::string> volumeschedule{"12 AM - 12 AM"};
  Synced<std::string> automaticshutdown{"Never"};
  Synced<std::vector<std::string>> macrolist;
  // Relay entries, each an object whose member "servername" holds a relay's WebSocket URL.
  Synced<Json> serverlist{Json::array()};
  std::atomic<bool> firstrun{true};
  std::atomic<bool> isshutdowntimershowing{false};
  const Json default_config = {{"pcname", ""}, {"userid", ""}, {"username", ""}, {"token", ""}};
  std::atomic<std::int64_t> reconnectcount{0};
  Synced<std::string> ws_url;
  Synced<std::string> usertoken;
  Synced<std::string> userhash;
  // Stored as the relay sent it; compared by JSON kind and value.
  Synced<Json> pctoken{Json("")};
  Synced<std::string> pchash;
  std::atomic<std::int64_t> serverind{0};
  Synced<std::string> whatpcid{"pchash"};
  std::atomic<double> lastupdatefromserver;
  const std::string windowtitle = "Quillane";
  const std::string version = "2024.08.26";
  Synced<std::string> macros_dir;
  std::atomic<bool> closemessage{false};
  // Message windows open now (or about to open); held to kMaxMessageWindows.
  std::atomic<int> openmessagewindows{0};
  Synced<Json> macro_events{Json{{"events", Json::array()}}};
  Synced<SettingValue> maxvolume{SettingValue{std::int64_t{100}}};
  Synced<std::string> currentmacro;
  const Json userSettings;
  std::atomic<double> startping;
  std::atomic<double> endping;
};

}  // namespace quillane

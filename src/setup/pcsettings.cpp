#include "setup/pcsettings.h"

#include <algorithm>
#include <variant>

#include "shared/diag.h"
#include "shared/failure.h"
#include "shared/integer_conversion.h"
#include "shared/localfiles.h"

namespace quillane {
namespace {

constexpr const char* kScheduleSeparator = " - ";

std::string text_of(const SettingValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return dump_line(to_json(value));
}

std::vector<std::string> hour_texts() {
  std::vector<std::string> hours;
  for (int i = 0; i < 24; ++i) {
    int on_clock = i % 12 == 0 ? 12 : i % 12;
    hours.push_back(std::to_string(on_clock) + (i < 12 ? " AM" : " PM"));
  }
  return hours;
}

// The state record's initial settings, which both programs use while no file holds others.
void reset_to_initial(GlobalVars& gv) {
  gv.screenshotfps.set(std::int64_t{8});
  gv.screenshotquality = 20;
  gv.maxvolume.set(std::int64_t{100});
  gv.volumeschedule.set("12 AM - 12 AM");
  gv.automaticshutdown.set("Never");
}

}  // namespace

std::int64_t checkquality(const std::string& name) { return name == "MEDIUM" ? 40 : 20; }

std::string checkquality(std::int64_t quality) { return quality >= 40 ? "MEDIUM" : "LOW"; }

PCSettings::PCSettings(GlobalVars& gv, const Platform& pf) : gv_(gv), pf_(pf) {
  try {
    loadpcsettings(gv_, pf_);
    if (gv_.volumeschedule.get().find(kScheduleSeparator) == std::string::npos)
      throw Failure("The volume schedule \"" + gv_.volumeschedule.get() + "\" has no hour range");
  } catch (const Failure& failure) {
    diag(std::string(failure.what()) + "; the PC settings show their initial values");
    reset_to_initial(gv_);
  }
}

const std::vector<std::string>& PCSettings::entries(SettingList list) {
  static const std::vector<std::string> fps{"2", "4", "8", "12"};
  static const std::vector<std::string> quality{"LOW", "MEDIUM"};
  static const std::vector<std::string> max{"20", "30", "40", "50", "60", "70", "80", "90", "100"};
  static const std::vector<std::string> hours = hour_texts();
  static const std::vector<std::string> shutdown{"Never",      "5 Minutes",  "10 Minutes", "15 Minutes",
                                                 "20 Minutes", "25 Minutes", "30 Minutes"};
  switch (list) {
    case SettingList::fps:
      return fps;
    case SettingList::quality:
      return quality;
    case SettingList::max:
      return max;
    case SettingList::from_hour:
    case SettingList::to_hour:
      return hours;
    case SettingList::shutdown:
      break;
  }
  return shutdown;
}

std::string PCSettings::shown(SettingList list) const {
  switch (list) {
    case SettingList::fps:
      return text_of(gv_.screenshotfps.get());
    case SettingList::quality:
      return checkquality(gv_.screenshotquality.load());
    case SettingList::max:
      return text_of(gv_.maxvolume.get());
    case SettingList::from_hour:
      return schedule_part(true);
    case SettingList::to_hour:
      return schedule_part(false);
    case SettingList::shutdown:
      break;
  }
  return gv_.automaticshutdown.get();
}

void PCSettings::choose(SettingList list, std::size_t index, PCSettingsView& view) {
  const auto& offered = entries(list);
  if (index >= offered.size()) return;
  const std::string& entry = offered[index];
  switch (list) {
    case SettingList::fps:
      gv_.screenshotfps.set(entry);
      calcfps(std::stoll(entry));
      view.show(SettingList::quality, shown(SettingList::quality));
      break;
    case SettingList::quality:
      gv_.screenshotquality = checkquality(entry);
      calcquality();
      view.show(SettingList::fps, shown(SettingList::fps));
      break;
    case SettingList::max:
      gv_.maxvolume.set(entry);
      break;
    case SettingList::from_hour:
      gv_.volumeschedule.set(entry + kScheduleSeparator + schedule_part(false));
      break;
    case SettingList::to_hour:
      gv_.volumeschedule.set(schedule_part(true) + kScheduleSeparator + entry);
      break;
    case SettingList::shutdown:
      gv_.automaticshutdown.set(entry);
      break;
  }
  write();
}

// A fast rate forces the low quality; a slow one keeps the quality unless it is above "MEDIUM".
void PCSettings::calcfps(std::int64_t fps) {
  gv_.screenshotquality = fps <= 4 ? std::min<std::int64_t>(gv_.screenshotquality, 40) : 20;
}

// The higher quality allows fewer frames: at most 4 with "MEDIUM", 12 with "LOW".
void PCSettings::calcquality() {
  auto fps = to_integer(gv_.screenshotfps.get());
  if (!fps) return;
  gv_.screenshotfps.set(std::min<std::int64_t>(*fps, gv_.screenshotquality >= 40 ? 4 : 12));
}

std::string PCSettings::schedule_part(bool from) const {
  std::string schedule = gv_.volumeschedule.get();
  auto at = schedule.find(kScheduleSeparator);
  if (at == std::string::npos) return from ? schedule : std::string();
  return from ? schedule.substr(0, at) : schedule.substr(at + 3);
}

void PCSettings::write() {
  try {
    updatepcsettings(gv_, pf_);
  } catch (const Failure& failure) {
    // The choice stays in the record and the lists; the file keeps what it held.
    diag(failure.what());
  }
}

}  // namespace quillane

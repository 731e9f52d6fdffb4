#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "shared/globalvars.h"

namespace quillane {

// The logic of the "PC Settings" tab: five read-only lists over the capture rate and quality, the volume
// ceiling and its hours, and the idle shutdown. Every choice is stored in the state record and written with
// the other settings to pcsettings.json at once. Runs on the GUI thread.

enum class SettingList { fps, quality, max, from_hour, to_hour, shutdown };

// The lists' texts that a choice changes besides the list that was used.
class PCSettingsView {
 public:
  virtual ~PCSettingsView() = default;
  virtual void show(SettingList list, const std::string& text) = 0;
};

// "LOW" is 20, "MEDIUM" 40; a number of 40 or more is "MEDIUM", any smaller one "LOW".
[[nodiscard]] std::int64_t checkquality(const std::string& name);
[[nodiscard]] std::string checkquality(std::int64_t quality);

class PCSettings {
 public:
  // Loads pcsettings.json. A file that cannot be read is reported as a diagnostic line and the panel shows
  // the initial settings, which the first choice then writes. Both must outlive this object.
  PCSettings(GlobalVars& gv, const Platform& pf);

  // The entries each list offers, in order.
  [[nodiscard]] static const std::vector<std::string>& entries(SettingList list);
  // What a list shows now; it need not be one of its entries.
  [[nodiscard]] std::string shown(SettingList list) const;

  // The selection handler of `list`: entry `index` was picked (an index beyond the entries is ignored).
  void choose(SettingList list, std::size_t index, PCSettingsView& view);

 private:
  void calcfps(std::int64_t fps);
  void calcquality();
  [[nodiscard]] std::string schedule_part(bool from) const;
  void write();

  GlobalVars& gv_;
  const Platform& pf_;
};

}  // namespace quillane

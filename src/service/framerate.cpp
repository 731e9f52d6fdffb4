#include "service/framerate.h"

#include <variant>

#include "shared/integer_conversion.h"

namespace quillane {

std::optional<double> screenshot_period(const SettingValue& fps) {
  double rate = 0;
  if (const double* fraction = std::get_if<double>(&fps)) {
    rate = *fraction;
  } else if (auto whole = to_integer(fps)) {
    rate = static_cast<double>(*whole);
  }
  // Written so that NaN fails too.
  if (!(rate > 0)) return std::nullopt;
  return 1.0 / rate;
}

std::int64_t screenshotfps_for_ping(double ping, std::int64_t configured) {
  // A negative ping means no "pingfrompc" came since the previous adjustment: treated as the slowest relay.
  if (ping >= 1 || ping < 0) return 1;
  if (ping >= 0.5) return 2;
  if (ping >= 0.2) return 3;
  return configured;
}

void adjustscreenshotfps(GlobalVars& gv, const Clock& clock) {
  double ping = gv.endping.load() - gv.startping.load();
  gv.screenshotfps.set(SettingValue{screenshotfps_for_ping(ping, gv.screenshotfpstemp.load())});
  gv.startping = clock.now();
}

}  // namespace quillane

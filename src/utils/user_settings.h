#pragma once

#include "shared/globalvars.h"
#include "shared/jsonform.h"

namespace quillane {

// The fixed macro options of a controller: play once at the recorded speed, record the pointer, buttons,
// wheel and keyboard, do nothing after a run. Nothing changes them; the recorder and player do what they
// select.
class UserSettings {
 public:
  explicit UserSettings(const GlobalVars& gv) : gv_(gv) {}
  [[nodiscard]] const Json& get_config() const { return gv_.userSettings; }

 private:
  const GlobalVars& gv_;
};

}  // namespace quillane

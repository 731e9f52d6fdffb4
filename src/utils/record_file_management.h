#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "shared/globalvars.h"
#include "shared/jsonform.h"

namespace quillane {

// Macro files: "<macros_dir>\<name>.pmr", the event list as indented JSON.

// Whether `name` designates a macro file. A name that is not a plain file name ("\", "/", "." or "..") does
// not, and neither does one that Windows would turn into something other than a file in the Macros folder:
// a device (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, CONIN$, CONOUT$, with or without an extension), a
// drive or an alternate data stream (":"), or a name with control characters. Names come from the relay, so
// this is what keeps a remote name from opening a serial port. Blanks and non-ASCII letters are fine, and so
// is a name ending in "." or a blank: ".pmr" follows it, so Windows, which trims only the end of a path's
// last part, keeps "v2..pmr" and "night run .pmr" as they are.
[[nodiscard]] bool is_valid_macro_name(std::string_view name);

// The path of the macro file of `name`: macros_dir, "\", name, ".pmr".
[[nodiscard]] std::string macro_file_path(const GlobalVars& gv, std::string_view name);

// The macro file form of `value`: 4 spaces per level, every member and element on a line of its own, ": "
// after names, "[]" and "{}" for empty containers, numbers in their shortest round-trip form, non-ASCII as
// \u escapes (the file is pure ASCII), CR LF line ends and none after the last line.
[[nodiscard]] std::string dump_macro_file(const Json& value);

// The largest macro file that is loaded: more than an hour of pointer reports at 125 a second.
inline constexpr std::uint64_t kMacroFileLimit = 64u * 1024 * 1024;

// The macro file manager of one controller. Both operations work on the file named by `currentmacro` and
// throw Failure when the file cannot be written, read or parsed; `macro_events` then keeps its value.
class RecordFileManagement {
 public:
  RecordFileManagement(GlobalVars& gv, const Platform& pf) : gv_(gv), pf_(pf) {}

  // Writes `macro_events` to the file, replacing it whole.
  void save_macro();
  // Makes the file's content the new `macro_events`, without testing what the events hold.
  void load_macro();

 private:
  GlobalVars& gv_;
  const Platform& pf_;
};

}  // namespace quillane

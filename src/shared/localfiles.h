#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "shared/globalvars.h"

namespace quillane {

// The program data directory (APPDATA\Quillane with its Macros folder) and the three state files in it:
// config.json (identity, written by the setup application), pcsettings.json (policies, written by the setup
// application), temp.json (relay state, the service's own). Files are written whole in the one-line form.
//
// Failures: a writer that cannot make the directory or write its file writes nothing and throws Failure; a
// reader meeting content that is not a JSON object, or a value it cannot take, throws Failure, and the fields
// it assigned before that step keep their new values.

// Creates the directory and its Macros folder if missing, removes from both what interrupted writes left
// behind (see FileSystem::remove_stale_staging_files), and sets `macros_dir`; returns the directory's path,
// or no value (after a diagnostic line) when APPDATA is unset or a folder cannot be made.
std::optional<std::string> create_program_directory_in_appdata(GlobalVars& gv, const Platform& pf);

// The setup application's read of config.json at start-up; writes the first-run content when there is none.
void read_config_at_startup(GlobalVars& gv, const Platform& pf);
// The service's reads during its registration wait.
void loadconfig(GlobalVars& gv, const Platform& pf);
void loadtemp(GlobalVars& gv, const Platform& pf);
void loadpcsettings(GlobalVars& gv, const Platform& pf);
// Derives the capture rate and scale from the quality setting.
void calcfps(GlobalVars& gv);

void updateconfig(GlobalVars& gv, const Platform& pf, const std::string& username,
                  const std::string& userhash);
void updatepcsettings(GlobalVars& gv, const Platform& pf);
void updatetemp(GlobalVars& gv, const Platform& pf);

}  // namespace quillane

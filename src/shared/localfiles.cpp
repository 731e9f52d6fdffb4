#include "shared/localfiles.h"

#include <algorithm>

#include "shared/diag.h"
#include "shared/failure.h"
#include "shared/integer_conversion.h"

namespace quillane {
namespace {

constexpr const char* kMacrosFolder = "Macros";
constexpr const char* kProgramFolder = "Quillane";

void write_state_file(GlobalVars& gv, const Platform& pf, const std::string& name, const Json& content) {
  auto dir = create_program_directory_in_appdata(gv, pf);
  if (!dir) throw Failure("Cannot write " + name + ": the program data directory is unavailable");
  std::string path = join_path(*dir, name);
  if (!pf.files.write_file(path, dump_line(content))) throw Failure("Cannot write " + path);
}

// The folder that the service's readers work in; made on first use.
std::string program_dir_for_reading(GlobalVars& gv, const Platform& pf, const std::string& name) {
  auto dir = gv.program_dir.get();
  if (!dir || dir->empty()) {
    dir = create_program_directory_in_appdata(gv, pf);
    gv.program_dir.set(dir);
  }
  if (!dir) throw Failure("Cannot read " + name + ": the program data directory is unavailable");
  return *dir;
}

Json read_object(const Platform& pf, const std::string& path) {
  auto text = pf.files.read_file(path);
  if (!text) throw Failure("Cannot read " + path);
  auto parsed = parse_outside_json(*text);
  if (!parsed) throw Failure(path + " " + parsed.problem);
  if (!parsed.value->is_object()) throw Failure(path + " does not hold a JSON object");
  return std::move(*parsed.value);
}

// A text member: its value, `fallback` when missing, empty when null.
std::string text_member(const Json& object, const char* name, const std::string& fallback,
                        const std::string& path) {
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  if (it->is_null()) return std::string();
  if (!it->is_string()) throw Failure(path + ": member \"" + name + "\" is not a text");
  return it->get<std::string>();
}

std::int64_t integer_member(const Json& object, const char* name, std::int64_t fallback,
                            const std::string& path) {
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  auto value = to_integer(*it);
  if (!value) throw Failure(path + ": member \"" + name + "\" is not a whole number");
  return *value;
}

// Identity members of config.json, in the order the readers assign them.
void assign_identity(GlobalVars& gv, const Json& config, const std::string& path) {
  gv.userhash.set(text_member(config, "userhash", "0001", path));
  gv.username.set(text_member(config, "username", "", path));
  gv.pchash.set(text_member(config, "pchash", "", path));
  gv.whatpcid.set(text_member(config, "whatpcid", "ipaddress", path));
}

}  // namespace

std::optional<std::string> create_program_directory_in_appdata(GlobalVars& gv, const Platform& pf) {
  auto appdata = pf.environment.appdata();
  if (!appdata) {
    diag("Cannot create the program data directory: APPDATA is not set");
    return std::nullopt;
  }
  std::string program_dir = join_path(*appdata, kProgramFolder);
  std::string macros_dir = join_path(program_dir, kMacrosFolder);
  for (const std::string& dir : {program_dir, macros_dir}) {
    if (!pf.files.create_directories(dir)) {
      diag("Cannot create the directory " + dir);
      return std::nullopt;
    }
    pf.files.remove_stale_staging_files(dir);
  }
  gv.macros_dir.set(macros_dir);
  return program_dir;
}

void read_config_at_startup(GlobalVars& gv, const Platform& pf) {
  auto dir = create_program_directory_in_appdata(gv, pf);
  if (!dir) throw Failure("Cannot read " + gv.config_file + ": the program data directory is unavailable");
  std::string path = join_path(*dir, gv.config_file);
  if (!pf.files.file_exists(path)) {
    // First run: this run keeps the record's initial identity; the next start reads the file.
    write_state_file(gv, pf, gv.config_file, gv.default_config);
    return;
  }
  gv.firstrun = false;
  assign_identity(gv, read_object(pf, path), path);
}

void loadconfig(GlobalVars& gv, const Platform& pf) {
  std::string path = join_path(program_dir_for_reading(gv, pf, gv.config_file), gv.config_file);
  gv.config_file_path.set(path);
  if (!pf.files.file_exists(path)) return;
  assign_identity(gv, read_object(pf, path), path);
}

void loadtemp(GlobalVars& gv, const Platform& pf) {
  auto dir = gv.program_dir.get();
  if (!dir || dir->empty())
    throw Failure("Cannot read " + gv.temp_file + ": the program data directory is unknown");
  std::string path = join_path(*dir, gv.temp_file);
  gv.temp_file_path.set(path);
  if (!pf.files.file_exists(path)) {
    updatetemp(gv, pf);
    return;
  }
  auto text = pf.files.read_file(path);
  // An empty file changes nothing and is not rewritten.
  if (text && text->empty()) return;
  std::optional<Json> temp = text ? parse_outside_json(*text).value : std::nullopt;
  std::optional<std::int64_t> count;
  std::optional<std::string> url;
  if (temp && temp->is_object()) {
    auto c = temp->find("reconnectcount");
    count = c == temp->end() ? std::optional<std::int64_t>(0) : to_integer(*c);
    auto u = temp->find("wsurl");
    if (u == temp->end()) {
      url = std::string();
    } else if (u->is_string()) {
      url = u->get<std::string>();
    }
  }
  if (!count || !url) {
    diag("The relay state in " + path + " is unreadable; writing it anew");
    updatetemp(gv, pf);
    return;
  }
  gv.reconnectcount = *count;
  gv.ws_url.set(*url);
}

void loadpcsettings(GlobalVars& gv, const Platform& pf) {
  std::string path = join_path(program_dir_for_reading(gv, pf, gv.pcsettings_file), gv.pcsettings_file);
  gv.pc_settings_path.set(path);
  if (!pf.files.file_exists(path)) return;
  Json settings = read_object(pf, path);
  std::int64_t fps = std::min<std::int64_t>(12, integer_member(settings, "screenshotfps", 8, path));
  gv.screenshotfps.set(fps);
  gv.screenshotfpstemp = fps;
  gv.maxvolume.set(integer_member(settings, "maxvolume", 100, path));
  gv.screenshotquality = std::min<std::int64_t>(40, integer_member(settings, "screenshotquality", 20, path));
  gv.automaticshutdown.set(text_member(settings, "automaticshutdown", "Never", path));
  gv.volumeschedule.set(text_member(settings, "volumeschedule", "12 AM - 12 AM", path));
  calcfps(gv);
}

void calcfps(GlobalVars& gv) {
  auto fps = to_integer(gv.screenshotfps.get());
  if (!fps) throw Failure("The capture rate is not a whole number");
  if (gv.screenshotquality >= 40) {
    gv.screenshotfps.set(std::min<std::int64_t>(4, *fps));
    gv.screenshotscale = 60;
  } else {
    gv.screenshotfps.set(std::min<std::int64_t>(12, *fps));
    gv.screenshotscale = 40;
  }
}

void updateconfig(GlobalVars& gv, const Platform& pf, const std::string& username,
                  const std::string& userhash) {
  Json config{{"userhash", userhash},
              {"username", username},
              {"pchash", gv.pchash.get()},
              {"whatpcid", gv.whatpcid.get()}};
  write_state_file(gv, pf, gv.config_file, config);
}

void updatepcsettings(GlobalVars& gv, const Platform& pf) {
  Json settings{{"screenshotfps", to_json(gv.screenshotfps.get())},
                {"maxvolume", to_json(gv.maxvolume.get())},
                {"screenshotquality", gv.screenshotquality.load()},
                {"automaticshutdown", gv.automaticshutdown.get()},
                {"volumeschedule", gv.volumeschedule.get()}};
  write_state_file(gv, pf, gv.pcsettings_file, settings);
}

void updatetemp(GlobalVars& gv, const Platform& pf) {
  std::string url = gv.ws_url.get();
  write_state_file(gv, pf, gv.temp_file, Json{{"reconnectcount", gv.reconnectcount.load()}, {"wsurl", url}});
  // While no relay is known, the next server choice must find the count past its threshold and take one from
  // the server list; the file keeps the count that was written.
  if (url.empty()) gv.reconnectcount = 11;
}

}  // namespace quillane

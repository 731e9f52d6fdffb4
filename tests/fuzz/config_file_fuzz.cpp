// config.json, as the setup application, an operator or a damaged disk may have left it: read by the
// service's registration wait and by the setup application's start, then written back from what was taken.
#include "memory_bound.h"
#include "state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillane;
  fuzzing::MemoryBound bound(size);
  fuzzing::with_state_file(testing::kConfigPath, data, size, [](GlobalVars& gv, const Platform& pf) {
    loadconfig(gv, pf);
    read_config_at_startup(gv, pf);
    updateconfig(gv, pf, gv.username.get(), gv.userhash.get());
  });
  return 0;
}

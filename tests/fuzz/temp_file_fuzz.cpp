// temp.json, the service's own relay state, as a crash or a hand edit may have left it: read after the
// configuration, as the registration wait does, then written back.
#include "memory_bound.h"
#include "state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillane;
  fuzzing::MemoryBound bound(size);
  fuzzing::with_state_file(testing::kTempPath, data, size, [](GlobalVars& gv, const Platform& pf) {
    loadconfig(gv, pf);
    loadtemp(gv, pf);
    updatetemp(gv, pf);
  });
  return 0;
}

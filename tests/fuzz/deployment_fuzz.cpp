// deployment.json beside the executable, as an installer or an operator may have left it.
#include <cstddef>
#include <cstdint>

#include "fakes/fake_platform.h"
#include "fuzz_common.h"
#include "memory_bound.h"
#include "shared/deployment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillane;
  fuzzing::MemoryBound bound(size);
  fuzzing::SilentDiagnostics quiet;
  testing::FakePlatform fake;
  fake.files.put(join_path(fake.environment.executable_folder(), kDeploymentFile),
                 fuzzing::as_text(data, size));
  (void)load_deployment(fake.platform);
  return 0;
}

// pcsettings.json: read by the service, written back as the settings tab does, and its quality handed to the
// encoder as the screen sender does.
#include "memory_bound.h"
#include "service/screenshot.h"
#include "state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillane;
  fuzzing::MemoryBound bound(size);
  fuzzing::with_state_file(testing::kSettingsPath, data, size, [](GlobalVars& gv, const Platform& pf) {
    loadpcsettings(gv, pf);
    updatepcsettings(gv, pf);
    ScreenshotPipeline pipeline;
    pipeline.next_frame() = Frame{16, 8, std::vector<std::uint8_t>(16 * 8 * 4, 0x80)};
    (void)pipeline.compose(gv.screenshotquality.load(), gv.userhash.get(), gv.pctoken.get());
  });
  return 0;
}

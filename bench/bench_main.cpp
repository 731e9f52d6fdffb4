#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
#ifdef QUILLANE_BENCH_UNOPTIMISED
  benchmark::AddCustomContext("quillane", "debug or sanitized build: figures are not representative");
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// WriteLog as the programs call it (global logger, real clock, files beside the program), from
// one thread and from eight at once: entries per second that the callers get through. The
// log folder lies beside the executable in the build folder, on the local disk.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "common/logger.h"
#include "platform/program_paths.h"

namespace {

// A pushed payment message as the link handler logs it (ANSI; the amount in Chinese).
const plat::AnsiString kEntry =
    "{\"Cmd\":1,\"MessageId\":\"5f1c0e7a-93d2-4b8e-a1f0-2c6d8e4b7a19\",\"PayType\":2,"
    "\"Money\":\"12.50\",\"Text\":\"\xCA\xD5\xBF\xEE\"}";

void BM_WriteLog(benchmark::State& state) {
    for (auto _ : state)
        common::WriteLog(kEntry, common::LogType::ltNormal);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteLog)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Start from an empty log folder so that repeated runs do not pile up files.
    std::error_code ignored;
    std::filesystem::remove_all(plat::ProgramFolder() + plat::ProgramFileName() + ".Log", ignored);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    common::ShutdownLogger();
    return 0;
}

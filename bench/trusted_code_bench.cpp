// The trust rule's check that every library load and every program start goes through: a
// library of the home with what it brings (CV_Master.so: its libraries beside it and in the
// subfolders the loader tries first), and crafted libraries that name one huge text as a
// needed library again and again, which the dependency reader refuses.
#include "cv/platform/file_bytes.h"
#include "cv/platform/trusted_file.h"

#include "../tests/fixtures/crafted_library.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <string>

namespace {

void CheckTheClientLibraryOfTheHome(benchmark::State& state) {
    const std::string library = std::string(CV_BENCH_HOME_DIR) + "/CV_Master.so";
    for (auto _ : state) {
        const cv::platform::TrustedCode code =
            cv::platform::openTrustedCode(library, cv::platform::CodeKind::Library);
        if (!code.ok())
            state.SkipWithError(code.refusal().c_str());
    }
}
BENCHMARK(CheckTheClientLibraryOfTheHome)->Unit(benchmark::kMillisecond);

// Arguments: the needed entries and the size of the text they all name.
void RefuseACraftedLibrary(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string library = dir.filePath("crafted.so").toStdString();
    if (!cv::platform::replaceFileAtomically(
            library,
            cv::test::libraryNeedingOneText(static_cast<std::size_t>(state.range(0)),
                                            static_cast<std::size_t>(state.range(1))),
            0600)) {
        state.SkipWithError("cannot write the crafted library");
        return;
    }
    for (auto _ : state) {
        const cv::platform::TrustedCode code =
            cv::platform::openTrustedCode(library, cv::platform::CodeKind::Library);
        if (code.ok())
            state.SkipWithError("the crafted library passed");
    }
}
BENCHMARK(RefuseACraftedLibrary)
    ->Args({65530, 1 << 20})
    ->Args({1000, 64 << 10})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

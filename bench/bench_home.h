#pragma once

// What the benchmarks that pay through the real server share: a temporary home folder with
// cvserver and the libraries it needs (the manager is given as files to copy in), paying from
// it as a till does, and a main with private endpoints.

#include "cv/cv_master.h"
#include "cv/platform/file_bytes.h"
#include "cv/platform/library.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>

namespace cv::bench {

inline const std::string homeFolder = CV_BENCH_HOME_DIR;
inline const std::string fixtureFolder = CV_BENCH_FIXTURE_DIR;

class BenchHome {
public:
    // `files`: (name in the home, full path of the file to copy), each copied with mode 0600.
    explicit BenchHome(std::initializer_list<std::pair<const char*, std::string>> files) {
        if (!dir_.isValid() || !copy(homeFolder + "/cvserver", "cvserver", 0755))
            throw std::runtime_error("cannot prepare the bench home folder");
        for (const auto& [name, from] : files)
            if (!copy(from, name, 0600))
                throw std::runtime_error("cannot copy " + from);
        for (const char* library :
             {"libcv_platform.so", "libcv_shared.so", "libcv_config.so", "CV_Language.so"}) {
            if (symlink((homeFolder + "/" + library).c_str(), (path() + "/" + library).c_str()))
                throw std::runtime_error("cannot link the server's libraries");
        }
    }
    std::string path() const { return dir_.path().toStdString(); }

private:
    bool copy(const std::string& from, const char* name, unsigned mode) const {
        const auto bytes = platform::readFileBytes(from);
        return bytes && platform::replaceFileAtomically(path() + "/" + name, *bytes, mode);
    }

    QTemporaryDir dir_;
};

// One payment per iteration through CV_Master.so from the home folder, after a first payment
// that starts the server: a till pays many times against a running one. `fill` sets each
// payment's request (the n-th, from 1; 0 for the first payment).
inline void PayAsATill(benchmark::State& state, const BenchHome& home,
                       const std::function<void(TMakePayment&, int)>& fill) {
    if (chdir(home.path().c_str()) != 0) {
        state.SkipWithError("no home folder");
        return;
    }
    const auto library = platform::loadLibrary(homeFolder + "/CV_Master.so");
    if (library.handle == nullptr) {
        state.SkipWithError(library.error.c_str());
        return;
    }
    const auto makePayment = reinterpret_cast<decltype(&::MakePayment)>(
        platform::findSymbol(library.handle, "MakePayment"));
    TMakePayment warmUp;
    fill(warmUp, 0);
    if (!makePayment(&warmUp)) {
        state.SkipWithError(warmUp.GetResponseMessage().c_str());
        return;
    }
    int count = 0;
    for (auto _ : state) {
        if (chdir(home.path().c_str()) != 0)
            state.SkipWithError("no home folder");
        TMakePayment payment;
        fill(payment, ++count);
        if (!makePayment(&payment))
            state.SkipWithError(payment.GetResponseMessage().c_str());
    }
}

// Automatically approved payments of 125,50 as a till makes them, each under a new receipt
// `prefix` + n: a repeated receipt would be answered from the manager's saved result.
inline void PayApprovedReceipts(benchmark::State& state, const BenchHome& home,
                                const std::string& prefix) {
    PayAsATill(state, home, [&prefix](TMakePayment& payment, int count) {
        payment.SetAmount(125.5);
        payment.SetAutoApprove(true);
        payment.SetReceiptReference(prefix + std::to_string(count));
    });
}

// Runs the benchmarks with private endpoints and registry, so a bench never talks to a server
// of the machine.
inline int RunBenchmarks(int argc, char** argv) {
    // Static, so it outlives the library, which asks its server to close at the very end.
    static QTemporaryDir runtime;
    chmod(runtime.path().toLocal8Bit().constData(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    setenv("CV_REGISTRY_DIR", runtime.path().toLocal8Bit().constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace cv::bench

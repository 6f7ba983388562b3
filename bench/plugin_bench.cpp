// CV_Extern.so as the manager calls it: an automatically approved payment from MakePayment to
// its return. The framework approves 50 ms after the amount is shown (200 ms for the first
// approval of a run, made before the timing starts), so the figure is that delay plus what the
// dialog, the configuration file and the log add.
#include "cv/platform/file_bytes.h"
#include "cv/platform/library.h"
#include "cv/plugin_exports.h"
#include "cv/records.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

namespace exports = cv::plugin_exports;

constexpr const char* kSection = "KX_1_Extern";

cv::TMakePayment approvedPayment() {
    cv::TMakePayment payment;
    payment.SetPaymentSolutionIndex(1);
    payment.SetAmount(125.5);
    payment.SetReceiptReference("B1");
    payment.SetAutoApprove(true);
    return payment;
}

void AutomaticallyApprovedPayment(benchmark::State& state) {
    QTemporaryDir home;
    setenv("HomeOfCorvane", home.path().toLocal8Bit().constData(), 1);
    const std::string config = home.path().toStdString() + "/CV_Master.config";
    cv::platform::replaceFileAtomically(config, std::string("[") + kSection + "]\r\nName=Bench\r\n",
                                        0600);
    const auto library =
        cv::platform::loadLibrary(std::string(CV_BENCH_HOME_DIR) + "/CV_Extern.so");
    if (library.handle == nullptr) {
        state.SkipWithError(library.error.c_str());
        return;
    }
    const auto registerTerminal = reinterpret_cast<exports::RegisterTerminal*>(
        cv::platform::findSymbol(library.handle, "RegisterTerminal"));
    const auto makePayment = reinterpret_cast<exports::MakePayment*>(
        cv::platform::findSymbol(library.handle, "MakePayment"));
    char error[exports::RegistrationErrorSize] = {};
    cv::TMakePayment warmUp = approvedPayment();
    if (!registerTerminal(1, config.c_str(), kSection, error) || !makePayment(&warmUp)) {
        state.SkipWithError("the plug-in did not pay");
        return;
    }
    for (auto _ : state) {
        cv::TMakePayment payment = approvedPayment();
        if (!makePayment(&payment))
            state.SkipWithError(payment.GetResponseMessage().c_str());
    }
    cv::platform::freeLibrary(library.handle);
}
BENCHMARK(AutomaticallyApprovedPayment)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

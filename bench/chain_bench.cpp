// A payment as a till without a cashier makes it, from MakePayment of CV_Master.so to its
// return, through the real server, the real manager CV_Server.so and the stand-alone terminal
// plug-in CV_Extern.so, which approves it automatically. The framework approves 50 ms after the
// amount is shown (200 ms for the first approval of a run, the warm-up payment's); goal: a
// median within that delay plus 100 ms, so 150 ms.
#include "bench_home.h"

#include <benchmark/benchmark.h>

#include <fstream>

namespace {

using cv::bench::homeFolder;

void AutomaticallyApprovedPaymentThroughTheChain(benchmark::State& state) {
    // The library keeps the home folder it found until the process ends.
    static const cv::bench::BenchHome home{{"CV_Server.so", homeFolder + "/CV_Server.so"},
                                           {"CV_Extern.so", homeFolder + "/CV_Extern.so"}};
    std::ofstream(home.path() + "/CV_Master.config")
        << "[Master]\nPaymentSolutionIndex=1\nStopAndShowErrorMessage=0\n"
           "[KX_1_Extern]\nName=Extern\nIndex=1\nPaymentSolution=Extern\n"
           "PaymentSolutionIndex=15\nReceiptTitle=External payment\n"
           "ReceiptAmountTitle=Amount:\nFull Amount=1\nTimeout=45\n";
    cv::bench::PayApprovedReceipts(state, home, "C");
}
BENCHMARK(AutomaticallyApprovedPaymentThroughTheChain)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

} // namespace

int main(int argc, char** argv) {
    return cv::bench::RunBenchmarks(argc, argv);
}

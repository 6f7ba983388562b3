// A payment as a till makes it, from MakePayment of CV_Master.so to its return, through the
// real server and the real manager CV_Server.so to a plug-in that answers at once (the tests'
// answering fixture as CV_Extern.so). Goal: a median within 100 ms.
#include "bench_home.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

using cv::bench::fixtureFolder;
using cv::bench::homeFolder;

void PaymentToAnsweringPlugin(benchmark::State& state) {
    // The library keeps the home folder it found until the process ends.
    static const cv::bench::BenchHome home{
        {"CV_Server.so", homeFolder + "/CV_Server.so"},
        {"CV_Extern.so", fixtureFolder + "/answering_plugin.so"}};
    std::ofstream(home.path() + "/CV_Master.config")
        << "[Master]\nPaymentSolutionIndex=1\nStopAndShowErrorMessage=0\n"
           "[KX_1_Kassa]\nName=Kassa\nIndex=1\nPaymentSolutionIndex=15\n";
    // A new receipt each time: a repeated one would be answered from the saved result.
    cv::bench::PayAsATill(state, home, [](cv::TMakePayment& payment, int count) {
        payment.SetAmount(125.5);
        std::string receipt = "B";
        receipt += std::to_string(count);
        payment.SetReceiptReference(receipt);
    });
}
BENCHMARK(PaymentToAnsweringPlugin)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

int main(int argc, char** argv) {
    return cv::bench::RunBenchmarks(argc, argv);
}

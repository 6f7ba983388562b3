// A payment as a till makes it, from MakePayment of CV_Master.so to its return, through the
// real server and the real manager CV_Server.so to a plug-in that answers at once (the tests'
// answering fixture as CV_Extern.so). Goal: a median within 100 ms, also when the file of
// receipts whose outcome is unknown holds 100,000 sections that other tools left.
#include "bench_home.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using cv::bench::fixtureFolder;
using cv::bench::homeFolder;

// One home for every benchmark: the library keeps the home folder it found until the process
// ends.
const cv::bench::BenchHome& answeringHome() {
    static const cv::bench::BenchHome home{
        {"CV_Server.so", homeFolder + "/CV_Server.so"},
        {"CV_Extern.so", fixtureFolder + "/answering_plugin.so"}};
    static const bool configured = [] {
        std::ofstream(home.path() + "/CV_Master.config")
            << "[Master]\nPaymentSolutionIndex=1\nStopAndShowErrorMessage=0\n"
               "[KX_1_Kassa]\nName=Kassa\nIndex=1\nPaymentSolutionIndex=15\n";
        return true;
    }();
    static_cast<void>(configured);
    return home;
}

// A new receipt each time: a repeated one would be answered from the saved result.
void PayNewReceipts(benchmark::State& state, const std::string& prefix) {
    cv::bench::PayAsATill(state, answeringHome(), [&prefix](cv::TMakePayment& payment, int count) {
        payment.SetAmount(125.5);
        payment.SetReceiptReference(prefix + std::to_string(count));
    });
}

void PaymentToAnsweringPlugin(benchmark::State& state) {
    PayNewReceipts(state, "B");
}
BENCHMARK(PaymentToAnsweringPlugin)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// Each payment reads the file before the terminal is asked and changes it twice.
void PaymentBesideForeignSections(benchmark::State& state) {
    const std::string logs = answeringHome().path() + "/Logs";
    std::filesystem::create_directories(logs);
    {
        std::ofstream file(logs + "/Unknown_Outcomes.dat");
        for (int section = 0; section < 100000; ++section)
            file << "[Notes" << section << "]\r\nText=written by another tool\r\n";
    }
    PayNewReceipts(state, "F");
}
BENCHMARK(PaymentBesideForeignSections)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

int main(int argc, char** argv) {
    return cv::bench::RunBenchmarks(argc, argv);
}

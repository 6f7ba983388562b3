// A payment as a till makes it, from MakePayment of CV_Master.so to its return, through the
// real server and the real manager CV_Server.so to a plug-in that answers at once (the tests'
// answering fixture as CV_Extern.so). Goal: a median within 100 ms. What stands beside it in
// the manager's files of receipts costs a payment what reading them takes: each file is read
// and parsed once a decision, the unknown outcomes twice a payment (before the terminal, with
// the receipt's mark, and after it), each time replaced whole and synced. Measured (release,
// load average 4 to 7 on 8 cores, against the manager that read the unknown outcomes three times
// a payment, in the same run): a payment alone 61 to 69 ms (65); beside 100,000 sections that
// other tools left in the unknown outcomes (5 MB), 106 to 133 ms (389 to 421): not within the
// goal; beside approved receipts near their bound (100 saved results and 9,000 receipts more,
// 1 MB), 90 to 171 ms.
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

// Each payment reads and changes the file before the terminal is asked and after it.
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

// The approved receipts as a busy home gathers them before an operator trims them: the latest
// 100 with their saved results, 9,000 more without. Each payment reads the file before the
// terminal is asked and enters its receipt after it.
void PaymentBesideManyApprovedReceipts(benchmark::State& state) {
    const std::string logs = answeringHome().path() + "/Logs";
    std::filesystem::create_directories(logs);
    std::filesystem::remove(logs + "/Unknown_Outcomes.dat");
    {
        constexpr int withoutResult = 9000;
        const std::string result(1200, 'R');
        std::ofstream file(logs + "/Approved_Receipts.dat");
        for (int entry = 1; entry <= withoutResult + 100; ++entry) {
            file << "[Receipt" << entry << "]\r\nReceiptReference=A" << entry
                 << "\r\nAmount=125,5\r\nSince=2026-01-02 10:00:00\r\n";
            if (entry > withoutResult)
                file << "Result=" << result << "\r\n";
        }
    }
    PayNewReceipts(state, "G");
}
BENCHMARK(PaymentBesideManyApprovedReceipts)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

} // namespace

int main(int argc, char** argv) {
    return cv::bench::RunBenchmarks(argc, argv);
}

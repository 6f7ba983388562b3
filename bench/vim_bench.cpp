// A payment as a till makes it, from MakePayment of CV_Master.so to its return, through the
// real server, the real manager, the VIM plug-in CV_VIM.so and the simulated terminal KX_VIM.so
// answering at once. The plug-in handles one report of the terminal per 50 ms tick of its queue,
// so the terminal's reports of one payment set the floor: seven reports (request, waiting for
// card, two displays, card read, authorising, result) are 350 ms, and the dialog's automatic
// approval pause and the server's step delay add 50 ms each.
#include "bench_home.h"

#include <QProcess>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

using cv::bench::homeFolder;

void PaymentThroughTheSimulatedVimTerminal(benchmark::State& state) {
    // The library keeps the home folder it found until the process ends.
    static const cv::bench::BenchHome home{{"CV_Server.so", homeFolder + "/CV_Server.so"},
                                           {"CV_VIM.so", homeFolder + "/CV_VIM.so"},
                                           {"KX_VIM.so", homeFolder + "/KX_VIM.so"}};
    if (QProcess::execute(QString::fromStdString(homeFolder + "/RegAsm"),
                          {QString::fromStdString(home.path() + "/KX_VIM.so"), "/codebase",
                           "/silent", "/nologo"}) != 0) {
        state.SkipWithError("RegAsm did not register KX_VIM.so");
        return;
    }
    std::ofstream(home.path() + "/CV_Master.config")
        << "[Master]\nPaymentSolutionIndex=1\nStopAndShowErrorMessage=0\n"
           "[KX_1_VIM]\nName=VIM\nIndex=1\nPaymentSolution=VIM\nPaymentSolutionIndex=19\n"
           "Timeout=30\n";
    cv::bench::PayApprovedReceipts(state, home, "V");
}
BENCHMARK(PaymentThroughTheSimulatedVimTerminal)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

} // namespace

int main(int argc, char** argv) {
    return cv::bench::RunBenchmarks(argc, argv);
}

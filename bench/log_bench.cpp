// Appending one log entry (open, append, close) to a daily log file.
#include "cv/log_file.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

// Each iteration writes the same fixed line, so the time per iteration is one whole entry; the
// folder and the log are made once, before the timed loop.
static void AppendOneLogEntry(benchmark::State& state) {
    QTemporaryDir folder;
    auto log = cv::TRWHandleLogFile::CreateDaily(folder.path().toStdString(), "Trans");
    for (auto _ : state)
        log->Info("--- Payment request accepted, waiting for the terminal");
}
BENCHMARK(AppendOneLogEntry)->Unit(benchmark::kMicrosecond);

static void AppendOneTransactionLine(benchmark::State& state) {
    QTemporaryDir folder;
    auto log = cv::TRWHandleLogFile::CreateDaily(folder.path().toStdString(), "Trans");
    cv::TMakePayment payment;
    payment.SetAmount(125.5);
    payment.SetReceiptReference("K-4711");
    // A receipt text of 20 characters, a CRLF, then 300 more, so each measured line carries a
    // multi-line customer receipt text.
    payment.SetResponseCustReceiptTxt(std::string(20, 'x') + "\r\n" + std::string(300, 'y'));
    for (auto _ : state)
        log->LogTransaction(payment, "KX_1_Extern");
}
BENCHMARK(AppendOneTransactionLine)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

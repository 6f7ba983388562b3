// Round trips of WM_COPYDATA messages to a window served by another thread's event loop.
#include "cv/platform/message_window.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

using cv::platform::CopyData;
using cv::platform::MessageEndpoint;

// Both the receiver and every round trip find the window by this class and title, in windowExists
// as well as in sendCopyData.
const char* const windowClass = "TF_CVServer";
const char* const windowTitle = "CVserver";

// The receiving window lives on its own thread, as the server's GUI thread in another process.
class ReceiverThread {
public:
    // The thread is started before the context moves to it, and the blocking queued call runs the
    // lambda on that thread and waits for it. The endpoint is therefore created and served by that
    // thread's loop, and opened_ is set before the constructor returns.
    ReceiverThread() {
        thread_.start();
        context_.moveToThread(&thread_);
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                endpoint_ = std::make_unique<MessageEndpoint>(
                    windowClass, windowTitle, [](const CopyData& message) {
                        // The reply is the command value of the received message, so a delivered
                        // send returns what was sent in that field.
                        return static_cast<std::int64_t>(message.command);
                    });
                opened_ = endpoint_->open();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ReceiverThread() {
        // The endpoint is destroyed on its own thread, before the loop is quit. A blocking call
        // queued to a thread whose loop has already ended would never run, and the destructor
        // would hang.
        QMetaObject::invokeMethod(
            &context_, [this] { endpoint_.reset(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    bool opened() const { return opened_; }

private:
    QThread thread_;
    QObject context_;
    std::unique_ptr<MessageEndpoint> endpoint_;
    bool opened_ = false;
};

void runRoundTrips(benchmark::State& state, const CopyData& message, bool findFirst) {
    // The receiver is built on each call, so opening and closing the window stay outside the timed
    // loop.
    ReceiverThread receiver;
    if (!receiver.opened()) {
        state.SkipWithError("the window could not be opened");
        return;
    }
    for (auto _ : state) {
        // With findFirst, every iteration pays for a lookup before the send.
        if (findFirst && !cv::platform::windowExists(windowClass, windowTitle)) {
            state.SkipWithError("window not found");
            // The loop is left at once, because skipping alone would keep iterating against a
            // missing window.
            break;
        }
        const auto result =
            cv::platform::sendCopyData(windowClass, windowTitle, message, std::chrono::seconds(5));
        if (result.status != cv::platform::SendStatus::Delivered) {
            state.SkipWithError("message not delivered");
            break;
        }
        benchmark::DoNotOptimize(result.value);
    }
}

void BM_SendCommand(benchmark::State& state) {
    runRoundTrips(state, {0, 1, "alive=0114253056"}, false);
}
BENCHMARK(BM_SendCommand)->UseRealTime();

// What the client does for every command: find the window, then send.
void BM_FindAndSendCommand(benchmark::State& state) {
    runRoundTrips(state, {0, 1, "alive=0114253056"}, true);
}
BENCHMARK(BM_FindAndSendCommand)->UseRealTime();

void BM_SendLargeData(benchmark::State& state) {
    // Bytes per iteration equal the payload size, for example 1,048,576 for the second argument,
    // times the iteration count.
    runRoundTrips(state, {0, 1, std::string(static_cast<std::size_t>(state.range(0)), 'x')}, false);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SendLargeData)->Arg(64 * 1024)->Arg(1024 * 1024)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Keep the endpoints away from the machine's own windows.
    QTemporaryDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
    // runtime is declared before app, so the folder is removed only after the application has
    // gone.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

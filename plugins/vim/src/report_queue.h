#pragma once

// The way from the component's report function to the dialog: the report is checked and copied
// on whatever thread the component calls from, handed to the dialog's thread, queued there and
// handled one per tick of a pacing timer, oldest first.

#include "report_message.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cv {
class TRWHandleLogFile;
}

namespace cv::vim {

// The dialog's queue timer, injectable so that tests drive the pacing tick by tick.
class QueueTimer {
public:
    virtual ~QueueTimer() = default;
    virtual void SetTimeout(std::function<void()> onTimeout) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual void SetInterval(int milliseconds) = 0;
    virtual int Interval() const = 0;
};

// A QTimer of the calling thread.
std::unique_ptr<QueueTimer> makeQtQueueTimer();

inline constexpr int ReportIntervalMs = 50;
inline constexpr std::int32_t LastSequence = 10000;

// What the dialog does with reports: set its error text (a bad report) and handle a queued one.
struct ReportHandlers {
    std::function<void(const std::string&)> setErrorText;
    std::function<void(const TPayResponseMessage&)> handleMessage;
};

class VimReportRouter;

// One dialog's report queue. Lives on the dialog's thread; only Accept may be called from
// another thread.
class VimReportQueue {
public:
    VimReportQueue(VimReportRouter& router, TRWHandleLogFile& log, ReportHandlers handlers,
                   std::unique_ptr<QueueTimer> timer);
    ~VimReportQueue();
    VimReportQueue(const VimReportQueue&) = delete;
    VimReportQueue& operator=(const VimReportQueue&) = delete;

    // Opening the terminal: numbering starts at 1 again and the timer runs. The queue starts
    // empty: the reports still in it, which came before the terminal was opened, are answered.
    std::vector<std::unique_ptr<TPayResponseMessage>> Start();

    // How many reports were accepted so far; a message's Arrival counts it in.
    std::uint64_t AcceptedCount() const;

    // The report function's checks and copy, on the calling thread; the result is the report
    // function's answer. What the dialog must see waits for TakeArrivals.
    std::int32_t Accept(std::int32_t command, const VimReport* record, std::int32_t recordSize);
    // On the dialog's thread: logs and reports what arrived, in order, and queues its messages.
    void TakeArrivals();

    // The timer's handler: at most one report per tick; slows down while idle.
    void Tick();

    bool OnOwnerThread() const { return std::this_thread::get_id() == owner_; }
    std::size_t Count() const { return messages_.size(); }
    int IdleCount() const { return idleCount_; }
    std::int32_t NextSequence() const;

private:
    struct Arrival {
        std::unique_ptr<TPayResponseMessage> message; // none for a refused record
        std::string warning;
        std::string errorText;
    };

    VimReportRouter& router_;
    TRWHandleLogFile& log_;
    ReportHandlers handlers_;
    std::unique_ptr<QueueTimer> timer_;
    const std::thread::id owner_;
    std::deque<std::unique_ptr<TPayResponseMessage>> messages_;
    int idleCount_ = 0;

    mutable std::mutex arrivalsLock_; // guards what Accept touches
    std::deque<Arrival> arrivals_;
    std::int32_t nextSequence_ = 1;
    std::uint64_t accepted_ = 0;
};

// The library's one reference to the dialog that receives the component's reports, and the
// context of the report function.
class VimReportRouter {
public:
    void SetCurrent(VimReportQueue* queue);
    // Clears the reference only when it names `queue`.
    void Release(VimReportQueue* queue);
    VimReportQueue* Current() const;

    std::int32_t Deliver(std::int32_t command, const VimReport* record, std::int32_t recordSize);

private:
    mutable std::mutex lock_;
    VimReportQueue* current_ = nullptr;
};

// The report function handed to the component, with a VimReportRouter as its context.
std::int32_t VimCallback(void* context, std::int32_t command, const VimReport* record,
                         std::int32_t recordSize);

} // namespace cv::vim

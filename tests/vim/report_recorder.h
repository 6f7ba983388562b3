/*
 * Gives the simulated terminal a plain function, receive, to call with the recorder as its
 * context. It builds a Received on the calling thread, calls witness without holding the lock,
 * then appends the copy under the mutex and wakes every waiter. await rescans the whole history on
 * each wake for the count-th match, so reports stay counted until clear(). The accessors copy
 * state under the same mutex, so they can be called from any thread.
 */
#pragma once

// The report function of the tests that drive a simulated terminal: checks and copies each
// report as the plug-in would, remembering the thread it came from, and waits for reports.

#include "cv/vim/vim_component.h"
#include "cv/vim/vim_result_block.h"
#include "vim_text.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace cv::vim {

// The longest time await waits; when it runs out, await returns std::nullopt rather than throwing.
inline constexpr auto kBound = std::chrono::seconds(30);

struct Received {
    VimReportKind kind;
    std::string text;
    std::int32_t optionKind = 0;
    std::string optionText;
    std::optional<VimResult> result;
    std::thread::id thread;
};

class ReportRecorder {
public:
    // A record is read only when its size is exactly sizeof(VimReport), its command matches and it
    // has non-empty text. Anything else keeps just its kind and thread, is counted as malformed
    // and is still answered ReportTaken. A block is decoded only when it is exactly
    // VimResultBlockSize bytes.
    static std::int32_t receive(void* context, std::int32_t command, const VimReport* record,
                                std::int32_t recordSize) {
        auto& self = *static_cast<ReportRecorder*>(context);
        Received copy{static_cast<VimReportKind>(command), {}, 0, {}, std::nullopt,
                      std::this_thread::get_id()};
        const bool wellFormed = record && recordSize == sizeof(VimReport) &&
                                record->Command == command && record->Text &&
                                record->TextLength > 0;
        if (wellFormed) {
            copy.text = ansiFromUtf16(
                boundedUtf16(record->Text, static_cast<std::size_t>(record->TextLength)));
            copy.optionKind = record->OptionKind;
            if (record->OptionText && record->OptionTextLength > 0)
                copy.optionText = ansiFromUtf16(boundedUtf16(
                    record->OptionText, static_cast<std::size_t>(record->OptionTextLength)));
            if (record->Data && record->DataSize == static_cast<std::int32_t>(VimResultBlockSize))
                copy.result = ReadVimResultBlock(std::span<const std::uint8_t, VimResultBlockSize>(
                    record->Data, VimResultBlockSize));
        }
        // The witness runs before the lock is taken, on the reporting thread, so it may call
        // reports() without deadlocking, but the report it is given is not yet in the list.
        if (self.witness)
            self.witness(copy);
        const std::lock_guard lock(self.mutex_);
        if (!wellFormed)
            ++self.malformed_;
        self.reports_.push_back(std::move(copy));
        self.arrived_.notify_all();
        return ReportTaken;
    }

    // Waits until `count` reports that `match` have arrived; the last of them.
    std::optional<Received> await(const std::function<bool(const Received&)>& match,
                                  std::size_t count = 1) {
        std::unique_lock lock(mutex_);
        std::optional<Received> found;
        // Matches are counted from the start of the history, so await(kind, 2) yields the second
        // matching report ever received, not the second one after the call.
        arrived_.wait_for(lock, kBound, [&] {
            std::size_t seen = 0;
            for (const Received& report : reports_) {
                if (match(report) && ++seen == count) {
                    found = report;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::optional<Received> await(VimReportKind kind, std::size_t count = 1) {
        return await([kind](const Received& report) { return report.kind == kind; }, count);
    }
    // Yields nullopt both when no Result arrives in time and when one arrives without a block that
    // could be decoded.
    std::optional<VimResult> awaitResult(std::size_t count = 1) {
        const auto report = await(VimReportKind::ReportResult, count);
        return report ? report->result : std::nullopt;
    }
    std::vector<Received> reports() const {
        const std::lock_guard lock(mutex_);
        return reports_;
    }
    std::vector<VimReportKind> kinds() const {
        std::vector<VimReportKind> kinds;
        for (const Received& report : reports())
            kinds.push_back(report.kind);
        return kinds;
    }
    int malformed() const {
        const std::lock_guard lock(mutex_);
        return malformed_;
    }
    void clear() {
        // Only the reports are dropped; the malformed count keeps growing across clear().
        const std::lock_guard lock(mutex_);
        reports_.clear();
    }

    // Called with each report as it arrives, on the thread it comes from.
    std::function<void(const Received&)> witness;

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Received> reports_;
    int malformed_ = 0;
};

} // namespace cv::vim

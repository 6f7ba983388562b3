#pragma once

#include "receipt_file.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cv::manager {

// The receipts whose last payment ended with its outcome unknown (the terminal gave no result,
// or the process stopped inside the payment), kept in a file of the form of ReceiptFile beside
// Last_Result.dat until each is answered; a receipt another section holds counts as unknown. A
// payment or return enters its receipts before the terminal is asked (marks) and takes them out
// once its result is recorded, so that a process that stops meanwhile leaves them behind.
//
// Marks never push a receipt out: the file holds at most `bound` entries of its own once a
// payment or return has ended with its outcome unknown, and besides those the marks of the ones
// running (or stopped at the terminal since).
class UnknownOutcomes {
public:
    using Entry = ReceiptFile::Receipt;

    UnknownOutcomes(std::string path, std::size_t bound, TRWHandleLogFile& log);

    const std::string& path() const { return file_.path(); }

    // Every receipt the file holds now, oldest first, those of other sections included; nothing
    // when the file is there but cannot be read or is damaged where a receipt reference may have
    // stood, and `unreadable` then says why. A missing file holds none.
    std::optional<std::vector<Entry>> Entries(std::string& unreadable) const;
    std::optional<bool> Holds(const std::string& reference, std::string& unreadable) const;
    // Every receipt reference that can be read: a file that cannot be read holding none, a
    // damaged one those it still shows.
    std::vector<Entry> Entries() const;
    bool Holds(const std::string& reference) const;

    // Enters each receipt the file does not hold yet as the newest, all in one write, under
    // section names the file holds in no spelling; drops none. For each, whether the file held
    // it before. Nothing when the file could not be read or written (`why` then says why, or is
    // empty when the write failed); a strict mark also refuses a damaged file, as Entries does.
    std::optional<std::vector<bool>> Mark(const std::vector<std::string>& references, double amount,
                                          bool strict, std::string& why);
    std::optional<std::vector<bool>> Mark(const std::vector<std::string>& references,
                                          double amount);
    // Drops the oldest entries beyond the bound, at most `newlyHeld` (the receipts an ended
    // request leaves held that were not before it: the marks of requests still running elsewhere
    // count towards the bound but make no room), and hands them to `dropped`; other sections are
    // neither counted nor dropped. False when the file could not be written.
    bool Trim(std::size_t newlyHeld, std::vector<Entry>& dropped);
    // Removes the receipts' entries, in one write; another section that holds one keeps it
    // (logged). False when the file could not be written.
    bool Forget(const std::vector<std::string>& references);
    bool Forget(const std::string& reference) { return Forget(std::vector{reference}); }

private:
    ReceiptFile file_;
    std::size_t bound_;
};

} // namespace cv::manager

#pragma once

#include "cv/platform/profile_file.h"

#include <cstddef>
#include <string>
#include <vector>

namespace cv::manager {

// The receipts whose last payment ended with its outcome unknown (the terminal gave no result,
// or the process stopped inside the payment), kept in a file beside Last_Result.dat until each is
// answered. Every server copy of the home shares the file: each look-up reads it, and each
// change reads, changes and replaces it under the file's lock. Oldest first; at most `bound`
// besides the one entered last, which may be a payment still running that leaves again.
class UnknownOutcomes {
public:
    struct Entry {
        std::string reference;
        double amount = 0;
        std::string since; // local time the payment started
    };

    UnknownOutcomes(std::string path, std::size_t bound);

    const std::string& path() const { return file_.path(); }

    // The receipts as the file holds them now. A file that cannot be read holds none.
    std::vector<Entry> Entries() const;
    bool Holds(const std::string& reference) const;

    // Enters the receipt as the newest, in place of an earlier entry of it. The others beyond the
    // bound are dropped, the oldest first, and handed to `dropped`. False when the file could not
    // be written.
    bool Remember(const std::string& reference, double amount, std::vector<Entry>& dropped);
    // False when the file could not be written.
    bool Forget(const std::string& reference);

private:
    platform::ProfileFile file_;
    std::size_t bound_;
};

} // namespace cv::manager

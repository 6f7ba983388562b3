#pragma once

#include "cv/log_file.h"
#include "cv/platform/profile_file.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cv::manager {

// The receipts whose last payment ended with its outcome unknown (the terminal gave no result,
// or the process stopped inside the payment), kept in a file beside Last_Result.dat until each is
// answered. Every server copy of the home shares the file: each look-up reads it, and each
// change reads, changes and replaces it under the file's lock. Oldest first; at most `bound`
// besides the one entered last, which may be a payment still running that leaves again.
//
// Section names ignore case, as in every profile file. An entry is a section "Receipt<n>" (n a
// number) that no other section shares the name of, with one receipt reference and an amount.
// People, other tools or damage may leave other sections: they are never changed or dropped,
// every receipt reference they hold counts as unknown all the same (each line of it, in a section
// of a name that stands twice as well), and every entry entered beside them names the first few
// in one WARNING.
class UnknownOutcomes {
public:
    struct Entry {
        std::string reference;
        double amount = 0;
        std::string since; // local time the payment started
    };

    UnknownOutcomes(std::string path, std::size_t bound, TRWHandleLogFile& log);

    const std::string& path() const { return file_.path(); }

    // Every receipt the file holds now, oldest first, those of other sections included; nothing
    // when the file is there but cannot be read (a FIFO, a folder, ...) or is damaged where a
    // receipt reference may have stood (a torn line, a last line cut off), and `unreadable` then
    // says why. A missing file holds none.
    std::optional<std::vector<Entry>> Entries(std::string& unreadable) const;
    std::optional<bool> Holds(const std::string& reference, std::string& unreadable) const;
    // Every receipt reference that can be read: a file that cannot be read holding none, a
    // damaged one those it still shows.
    std::vector<Entry> Entries() const;
    bool Holds(const std::string& reference) const;

    // Enters the receipt as the newest, under a section name the file holds in no spelling, in
    // place of its earlier entries. The other entries beyond the bound are dropped, the oldest
    // first, and handed to `dropped`; other sections are neither counted nor dropped. False when
    // the file could not be written.
    bool Remember(const std::string& reference, double amount, std::vector<Entry>& dropped);
    // Removes the receipt's entries; another section that holds it keeps it (logged). False when
    // the file could not be written.
    bool Forget(const std::string& reference);

private:
    platform::ProfileFile file_;
    std::size_t bound_;
    TRWHandleLogFile& log_;
};

} // namespace cv::manager

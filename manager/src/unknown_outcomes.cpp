/*
 * Keeps the file of receipts with unknown outcomes through a ReceiptFile. Reads come either strict
 * (file_.Read, which may fail with a reason) or lenient (ReadWhatItShows). Every change is a
 * callback to file_.Change that edits the text from the parsed content. References are turned into
 * their carried form before any comparison or storing, so one receipt matches however it was
 * written. Mark appends entries, Trim drops the oldest beyond bound_, and Forget erases entry
 * sections while leaving other sections that hold the receipt.
 */
#include "unknown_outcomes.h"

#include "cv/receipt_reference.h"

#include <algorithm>
#include <utility>

namespace cv::manager {

namespace {

// Keeps the order and count of the input, so index i of the result matches references[i]; Forget
// relies on this to log the caller's own text.
std::vector<std::string> Stored(const std::vector<std::string>& references) {
    std::vector<std::string> stored;
    stored.reserve(references.size());
    for (const std::string& reference : references)
        stored.push_back(CarriedReceiptReference(reference));
    return stored;
}

} // namespace

// bound_ is read only by Trim.
UnknownOutcomes::UnknownOutcomes(std::string path, std::size_t bound, TRWHandleLogFile& log)
    : file_(std::move(path), "unknown", log), bound_(bound) {}

std::optional<std::vector<UnknownOutcomes::Entry>>
UnknownOutcomes::Entries(std::string& unreadable) const {
    const std::optional<platform::ProfileText> text = file_.Read(unreadable);
    if (!text)
        return std::nullopt;
    return ReceiptFile::Content(*text).Receipts();
}

std::vector<UnknownOutcomes::Entry> UnknownOutcomes::Entries() const {
    return ReceiptFile::Content(file_.ReadWhatItShows()).Receipts();
}

std::optional<bool> UnknownOutcomes::Holds(const std::string& reference,
                                           std::string& unreadable) const {
    const std::optional<platform::ProfileText> text = file_.Read(unreadable);
    if (!text)
        return std::nullopt;
    return ReceiptFile::Content(*text).Holds(CarriedReceiptReference(reference));
}

bool UnknownOutcomes::Holds(const std::string& reference) const {
    return ReceiptFile::Content(file_.ReadWhatItShows()).Holds(CarriedReceiptReference(reference));
}

std::optional<std::vector<bool>> UnknownOutcomes::Mark(const std::vector<std::string>& references,
                                                       double amount, bool strict,
                                                       std::string& why) {
    // The carried forms and the timestamp are taken once, outside the callback, so every entry
    // written by one mark shares the same `since`.
    const std::vector<std::string> stored = Stored(references);
    const std::string since = ReceiptFile::Now();
    std::vector<bool> heldBefore;
    std::string others; // named once something was entered beside them
    const bool written = file_.Change(
        [&](platform::ProfileText& text, const ReceiptFile::Content& content) {
            // Cleared at the start of the callback, so results from any earlier run of it do not
            // pile up.
            heldBefore.clear();
            others.clear();
            std::vector<std::string> entering;
            for (const std::string& reference : stored) {
                // A duplicate within one call counts as held before from its second occurrence on.
                // References {A, A} on a file without A give {false, true} and a single entry.
                heldBefore.push_back(content.Holds(reference) ||
                                     std::find(entering.begin(), entering.end(), reference) !=
                                         entering.end());
                if (!heldBefore.back())
                    entering.push_back(reference);
            }
            if (entering.empty())
                return false;
            // Asks for exactly as many fresh names as there are entries, so names[entry] lines up
            // with entering[entry].
            const std::vector<std::string> names = content.NewEntryNames(entering.size());
            std::vector<platform::ProfileText> entries;
            for (std::size_t entry = 0; entry < entering.size(); ++entry)
                entries.push_back(
                    ReceiptFile::EntryText(names[entry], {entering[entry], amount, since}));
            ReceiptFile::Append(text, entries);
            // Taken inside the callback from the content it saw, but logged only after the write
            // succeeds.
            others = file_.OtherSectionsText(content);
            return true;
        },
        strict, why);
    if (!written)
        return std::nullopt;
    if (!others.empty())
        file_.log().Warning("*** " + others);
    return heldBefore;
}

std::optional<std::vector<bool>> UnknownOutcomes::Mark(const std::vector<std::string>& references,
                                                       double amount) {
    std::string ignored;
    return Mark(references, amount, false, ignored);
}

// Counts only entry sections, in file order (oldest first), and drops from the front. With bound
// 3, five entries and newlyHeld 1, only the oldest goes; with newlyHeld 4, two go, leaving three.
bool UnknownOutcomes::Trim(std::size_t newlyHeld, std::vector<Entry>& dropped) {
    return file_.Change([&](platform::ProfileText& text, const ReceiptFile::Content& content) {
        dropped.clear();
        std::vector<const ReceiptFile::Section*> entries;
        for (const ReceiptFile::Section& section : content.sections) {
            if (section.IsEntry())
                entries.push_back(&section);
        }
        std::vector<std::string> names;
        // The size check runs before each drop, so `oldest` never passes the entry count and the
        // unsigned difference cannot wrap.
        for (std::size_t oldest = 0; oldest < newlyHeld && entries.size() - oldest > bound_;
             ++oldest) {
            names.push_back(entries[oldest]->name);
            // The first receipt of each dropped entry is what the caller receives.
            dropped.push_back(entries[oldest]->receipts.front());
        }
        return text.eraseSections(names);
    });
}

bool UnknownOutcomes::Forget(const std::vector<std::string>& references) {
    const std::vector<std::string> stored = Stored(references);
    std::vector<std::pair<std::string, std::string>> stillHolding; // receipt, why
    const bool written =
        file_.Change([&](platform::ProfileText& text, const ReceiptFile::Content& content) {
            stillHolding.clear();
            std::vector<std::string> entries;
            // Each receipt is checked against every section. Entry names from all receipts gather
            // into one erase, so a single write covers the whole call.
            for (std::size_t receipt = 0; receipt < stored.size(); ++receipt) {
                std::vector<const ReceiptFile::Section*> others;
                for (const ReceiptFile::Section& section : content.sections) {
                    if (!section.Holds(stored[receipt]))
                        continue;
                    if (section.IsEntry())
                        entries.push_back(section.name);
                    else
                        others.push_back(&section);
                }
                // Reported under the caller's original text, which the aligned indexes of Stored
                // allow.
                if (!others.empty())
                    stillHolding.emplace_back(references[receipt], file_.OtherSectionsText(others));
            }
            return text.eraseSections(entries);
        });
    for (const auto& [reference, why] : stillHolding)
        file_.log().Warning("*** Receipt " + reference + " stays remembered as unknown: " + why);
    return written;
}

} // namespace cv::manager

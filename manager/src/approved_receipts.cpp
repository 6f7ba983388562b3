/*
 * Keeps approved receipts in a file of sections: each entry holds a receipt reference, its amount,
 * its time and, for the latest entries, the payment's result. Each lookup or change first passes
 * the reference through CarriedReceiptReference, so it is matched as the file stores it. Find
 * reads without changing anything. Enter, Forget and MarkReturned edit the file through
 * file_.Change, whose callback gets the text and its parsed content. The saved result is stored on
 * one line using a %XX encoding that only Decoded reverses.
 */
#include "approved_receipts.h"

#include "cv/platform/ascii.h"
#include "cv/receipt_reference.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace cv::manager {

namespace {

constexpr const char* ResultKey = "Result";
constexpr const char* ReturnedKey = "Returned";

// A byte that a value on one line cannot hold, or that the file's damage check counts as damage
// (the saved result's message carries its line breaks as BEL).
bool NeedsEncoding(unsigned char byte) {
    // Percent must be escaped as well, or a literal "%0A" in a result would read back as a line
    // break.
    return byte < 0x20 || byte == 0x7F || byte == '%';
}

// The saved result on one line: each such byte as %XX.
std::string Encoded(const std::string& text) {
    std::string encoded;
    encoded.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!NeedsEncoding(byte)) {
            encoded += c;
            continue;
        }
        char escape[4];
        // Uppercase hex on purpose: HexDigit accepts only '0'-'9' and 'A'-'F'. For example, a line
        // break becomes "%0A" and '%' becomes "%25".
        std::snprintf(escape, sizeof escape, "%%%02X", byte);
        encoded += escape;
    }
    return encoded;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Nothing for a value that no encoding made.
std::optional<std::string> Decoded(const std::string& value) {
    std::string decoded;
    decoded.reserve(value.size());
    for (std::size_t at = 0; at < value.size(); ++at) {
        if (value[at] != '%') {
            decoded += value[at];
            continue;
        }
        // A '%' needs two more characters after it. For "ab%0" (size 4), at is 2 and at + 2 is 4,
        // which is not below 4, so the value is rejected.
        if (at + 2 >= value.size())
            return std::nullopt;
        const int high = HexDigit(value[at + 1]);
        const int low = HexDigit(value[at + 2]);
        // Only escapes that Encoded would have written are accepted. "%41" ('A') is refused, so
        // any other text yields nothing rather than a changed result.
        if (high < 0 || low < 0 || !NeedsEncoding(static_cast<unsigned char>(high * 16 + low)))
            return std::nullopt;
        decoded += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return decoded;
}

bool IsReturned(const platform::ProfileText::SectionLayout& section) {
    const std::string* returned = ReceiptFile::ValueOf(section, ReturnedKey);
    // A missing key, or "0", counts as not returned.
    return returned && *returned != "0";
}

} // namespace

ApprovedReceipts::ApprovedReceipts(std::string path, std::size_t resultsKept,
                                   std::size_t entriesKept, TRWHandleLogFile& log)
    : file_(std::move(path), "approved", log), resultsKept_(resultsKept),
      entriesKept_(entriesKept) {}

std::optional<ApprovedReceipts::Look> ApprovedReceipts::Find(const std::string& reference,
                                                             std::string& why) const {
    // When the file cannot be read, the answer is nothing, with the reason left in `why`.
    const std::optional<platform::ProfileText> text = file_.Read(why);
    if (!text)
        return std::nullopt;
    const ReceiptFile::Content content(*text);
    const std::string stored = CarriedReceiptReference(reference);
    Look look;
    // Tells the caller that the entry limit has been reached, whether or not this reference is
    // found.
    look.full = content.EntryCount() >= entriesKept_;
    for (const ReceiptFile::Section& section : content.sections) {
        if (!section.Holds(stored))
            continue;
        // A matching section that is not an entry still makes an approval, but an empty one: only
        // entries add amount, return mark and result.
        if (!look.approval)
            look.approval = Approval{};
        Approval& approval = *look.approval;
        if (!section.IsEntry())
            continue;
        const platform::ProfileText::SectionLayout& layout = content.layout[section.layoutIndex];
        // A single returned entry marks the whole approval as returned.
        approval.returned = approval.returned || IsReturned(layout);
        if (!approval.amount)
            approval.amount = section.receipts.front().amount;
        // The first entry whose result decodes gives the result; entries whose result does not
        // decode are passed over.
        if (const std::string* result = ReceiptFile::ValueOf(layout, ResultKey);
            result && !approval.result) {
            if (const auto decoded = Decoded(*result))
                approval.result = platform::ProfileText(*decoded);
        }
    }
    return look;
}

std::vector<ReceiptFile::Receipt> ApprovedReceipts::Receipts() const {
    return ReceiptFile::Content(file_.ReadWhatItShows()).Receipts();
}

bool ApprovedReceipts::Enter(const std::string& reference, double amount,
                             const std::string& result) {
    const std::string stored = CarriedReceiptReference(reference);
    const std::string since = ReceiptFile::Now();
    std::string others;
    const bool written =
        file_.Change([&](platform::ProfileText& text, const ReceiptFile::Content& content) {
            // Its earlier entries go; of the others, those that keep their saved result.
            std::vector<std::string> erased;
            std::vector<const ReceiptFile::Section*> withResult;
            for (const ReceiptFile::Section& section : content.sections) {
                if (!section.IsEntry())
                    continue;
                if (section.Holds(stored))
                    erased.push_back(section.name);
                else if (ReceiptFile::ValueOf(content.layout[section.layoutIndex], ResultKey))
                    withResult.push_back(&section);
            }
            // Once twice the results kept have one, the oldest beyond keep their receipt without
            // the result, together: taking an entry apart costs a pass over the whole file. Moved
            // behind the others, which does not change which results are the latest.
            const std::size_t results = withResult.size() + 1;
            // The new entry counts as a result too. For example, with resultsKept_ 10 and 20
            // others holding one, results is 21, which is above 20, so bare is 11: the 11 earliest
            // in file order lose their result, leaving 9 plus the new one.
            const std::size_t bare = results > 2 * resultsKept_ ? results - resultsKept_ : 0;
            // Each stripped entry is written again under a fresh name, plus one name for the new
            // entry, which takes the last.
            const std::vector<std::string> names = content.NewEntryNames(bare + 1);
            std::vector<platform::ProfileText> entries;
            // The second bound matters when resultsKept_ is 0, because then bare exceeds the
            // number of entries with a result.
            for (std::size_t oldest = 0; oldest < bare && oldest < withResult.size(); ++oldest) {
                const ReceiptFile::Section& section = *withResult[oldest];
                erased.push_back(section.name);
                ReceiptFile::Keys keys;
                if (IsReturned(content.layout[section.layoutIndex]))
                    keys.emplace_back(ReturnedKey, "1");
                entries.push_back(
                    ReceiptFile::EntryText(names[oldest], section.receipts.front(), keys));
            }
            // Only the new entry carries the result; the entries rewritten above keep just their
            // receipt and any Returned mark.
            entries.push_back(ReceiptFile::EntryText(names.back(), {stored, amount, since},
                                                     {{ResultKey, Encoded(result)}}));
            // Erasing first and appending afterwards puts the rewritten entries and the new one at
            // the end of the file.
            text.eraseSections(erased);
            ReceiptFile::Append(text, entries);
            others = file_.OtherSectionsText(content);
            return true;
        });
    // The warning is logged only when the change was written.
    if (written && !others.empty())
        file_.log().Warning("*** " + others);
    return written;
}

bool ApprovedReceipts::Forget(const std::string& reference) {
    const std::string stored = CarriedReceiptReference(reference);
    std::string stillHolding;
    const bool written =
        file_.Change([&](platform::ProfileText& text, const ReceiptFile::Content& content) {
            std::vector<const ReceiptFile::Section*> others;
            std::vector<std::string> entries;
            for (const ReceiptFile::Section& section : content.sections) {
                if (!section.Holds(stored))
                    continue;
                if (section.IsEntry())
                    entries.push_back(section.name);
                else
                    others.push_back(&section);
            }
            // Sections that are not entries are left alone; the text naming them is logged, since
            // the reference still shows as approved through them.
            stillHolding = file_.OtherSectionsText(others);
            return text.eraseSections(entries);
        });
    // The warning is logged even if the erase wrote nothing.
    if (!stillHolding.empty())
        file_.log().Warning("*** Receipt " + reference +
                            " stays recorded as approved: " + stillHolding);
    return written;
}

bool ApprovedReceipts::MarkReturned(const std::string& reference) {
    const std::string stored = CarriedReceiptReference(reference);
    return file_.Change([&](platform::ProfileText& text, const ReceiptFile::Content& content) {
        bool marked = false;
        for (const ReceiptFile::Section& section : content.sections) {
            // Entries already marked are skipped, so marking twice writes nothing new.
            if (section.IsEntry() && section.Holds(stored) &&
                !IsReturned(content.layout[section.layoutIndex]))
                marked = text.writeString(section.name, ReturnedKey, "1") || marked;
        }
        // True only if at least one write reported a change; the answer goes to Change.
        return marked;
    });
}

} // namespace cv::manager

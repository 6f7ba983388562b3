#pragma once

#include "cv/log_file.h"
#include "cv/platform/profile_file.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cv::manager {

// The form the manager's files of receipts share (Unknown_Outcomes.dat, Approved_Receipts.dat):
// a profile file beside Last_Result.dat whose entries are sections "Receipt<n>" (n a number)
// that no other section shares the name of, each with one receipt reference (as the request file
// carries it) and an amount, oldest first. Every server copy of the home shares the file: each
// look-up reads it, and each change reads, changes and replaces it under the file's lock.
//
// Section names ignore case, as in every profile file. People, other tools or damage may leave
// other sections: they are never changed or dropped, every receipt reference they hold counts all
// the same (each line of it, in a section of a name that stands twice as well), and every change
// beside them names the first few in one WARNING. A file that is there but cannot be read (a FIFO,
// a folder, beyond the read bound), or is damaged where a receipt reference may have stood (a
// torn line, a last line cut off), answers for none of its receipts: a strict reader says why.
class ReceiptFile {
public:
    struct Receipt {
        std::string reference;
        double amount = 0;
        std::string since; // local time it was entered
    };
    // One section of the file, in file order.
    struct Section {
        std::string name;
        // Why the section is no entry of the file's own form; None for an entry.
        enum class Fault { None, Name, NameStandsTwice, NoReference, KeyTwice, AmountIsNoNumber };
        Fault fault = Fault::None;
        std::size_t standing = 1; // sections of its name in any spelling
        // A receipt for every receipt reference it holds; exactly one for an entry.
        std::vector<Receipt> receipts;
        std::size_t layoutIndex = 0; // its keys and values in the layout it was read from

        bool IsEntry() const { return fault == Fault::None; }
        bool Holds(const std::string& stored) const;
    };
    // The file's content as one read or change sees it, parsed once.
    struct Content {
        std::vector<platform::ProfileText::SectionLayout> layout;
        std::vector<Section> sections;

        explicit Content(const platform::ProfileText& text);
        std::size_t EntryCount() const;
        // Every receipt it holds, oldest first, those of other sections included.
        std::vector<Receipt> Receipts() const;
        bool Holds(const std::string& stored) const;
        // `count` names that no section has in any spelling: those after the highest number,
        // or, once the numbers reach the top of their range, the lowest free ones.
        std::vector<std::string> NewEntryNames(std::size_t count) const;
    };

    // `heldAs` names what a receipt the file holds is to the manager ("unknown", "approved").
    ReceiptFile(std::string path, const char* heldAs, TRWHandleLogFile& log);

    const std::string& path() const { return file_.path(); }
    TRWHandleLogFile& log() const { return log_; }

    // The content, or nothing when the file is there but cannot be read or is damaged where a
    // receipt reference may have stood (`why` then says why). A missing file holds none.
    std::optional<platform::ProfileText> Read(std::string& why) const;
    // Every receipt reference that can be read: a file that cannot be read holding none, a
    // damaged one those it still shows.
    platform::ProfileText ReadWhatItShows() const;

    // One locked change: `edit` changes the text (parsed once into `content`) and answers
    // whether it did; the file is left alone when not. A strict change refuses a damaged file as
    // Read does. False, with `why` (empty when the file was read but not replaced), when the
    // file could not be read or replaced. `edit` runs again when the file appeared meanwhile.
    using Edit = std::function<bool(platform::ProfileText& text, const Content& content)>;
    bool Change(const Edit& edit, bool strict, std::string& why);
    bool Change(const Edit& edit);

    // An entry of the receipt (its reference, amount and time first) and `more` keys, under
    // `name`.
    using Keys = std::vector<std::pair<std::string, std::string>>;
    static platform::ProfileText EntryText(const std::string& name, const Receipt& receipt,
                                           const Keys& more = {});
    // Appends entries as the newest; the file's text is only joined, not parsed again.
    static void Append(platform::ProfileText& text,
                       const std::vector<platform::ProfileText>& entries);
    // The local time now, as an entry names it.
    static std::string Now();

    // One line that names the first few of `sections` (kept as they stand, and why), or empty
    // when there are none; the same for the sections of `content` that are no entries.
    std::string OtherSectionsText(const std::vector<const Section*>& sections) const;
    std::string OtherSectionsText(const Content& content) const;

    // The value of the first line of `key` in the section; nothing when it has none.
    static const std::string* ValueOf(const platform::ProfileText::SectionLayout& section,
                                      std::string_view key);

    static constexpr const char* ReferenceKey = "ReceiptReference";
    static constexpr const char* AmountKey = "Amount";
    static constexpr const char* SinceKey = "Since";

private:
    platform::ProfileFile file_;
    const char* heldAs_;
    TRWHandleLogFile& log_;
};

} // namespace cv::manager

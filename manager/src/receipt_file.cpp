/*
 * Reads and edits a receipt file: a profile file in which each receipt is a section named Receipt
 * and a number, holding a reference, an amount and a since time. Content parses one ProfileText
 * into a Section per section in file order, each with the first fault it shows, and collects
 * receipts from every Reference key, faulty sections included. Read and a strict Change refuse a
 * damaged file; Change hands each edit the text together with its parsed Content. EntryText,
 * Append and NewEntryNames build new entries, and OtherSectionsText gives bounded log lines for
 * the sections kept as they stand.
 */
#include "receipt_file.h"

#include "cv/platform/ascii.h"
#include "cv/platform/clock.h"
#include "cv/platform/numbers.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace cv::manager {

namespace {

// One section a receipt, "Receipt<n>": a receipt reference may hold characters that a section or
// key name cannot.
constexpr std::string_view SectionPrefix = "Receipt";

// The number of a section named "Receipt" (in any case) and decimal digits; nothing for any
// other name, a number beyond the range included.
std::optional<std::uint64_t> SectionNumber(std::string_view section) {
    // The prefix match ignores case and the rest must be all digits. "receipt07" gives 7, while
    // "Receipt", "Receipt-1", "Receipt+1" and a number beyond uint64 give nothing, because
    // from_chars takes no sign for an unsigned type and reports overflow.
    if (!platform::asciiStartsWithNoCase(section, SectionPrefix))
        return std::nullopt;
    const std::string_view digits = section.substr(SectionPrefix.size());
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

// SectionName(7) is "Receipt7", with no leading zeros, so it can differ from the spelling of a
// name read from the file.
std::string SectionName(std::uint64_t number) {
    std::string name(SectionPrefix);
    return name += std::to_string(number);
}

// An amount as the writer writes it: a number, or the word for an amount that was none.
bool IsWrittenAmount(const std::string& value) {
    // Accepts whatever parseFloat takes, plus exactly the texts formatFloat writes for NaN and the
    // two infinities, so an amount that EntryText wrote still counts as well formed.
    if (platform::parseFloat(value))
        return true;
    constexpr double Infinity = std::numeric_limits<double>::infinity();
    for (const double none : {std::numeric_limits<double>::quiet_NaN(), Infinity, -Infinity}) {
        if (value == platform::formatFloat(none))
            return true;
    }
    return false;
}

bool HasRepeatedKey(const std::vector<std::string>& keys) {
    // Lower-cases copies, sorts them and looks for equal neighbours, so "Reference" and
    // "REFERENCE" in one section count as a repeat.
    std::vector<std::string> names;
    names.reserve(keys.size());
    for (const std::string& key : keys)
        names.push_back(platform::asciiLower(key));
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

using Fault = ReceiptFile::Section::Fault;

// Only the names of entries need counting: a section of any other name is no entry anyway, and a
// file of many such sections is read once a decision.
Fault FaultOf(const platform::ProfileText::SectionLayout& section, bool numbered,
              std::size_t standing) {
    // The checks run in this order and the first one that fails is the fault: a section named
    // twice that also lacks a reference reports NameStandsTwice. A missing amount is checked as an
    // empty text.
    if (!numbered)
        return Fault::Name;
    if (standing > 1)
        return Fault::NameStandsTwice;
    if (!ReceiptFile::ValueOf(section, ReceiptFile::ReferenceKey))
        return Fault::NoReference;
    if (HasRepeatedKey(section.keys))
        return Fault::KeyTwice;
    const std::string* amount = ReceiptFile::ValueOf(section, ReceiptFile::AmountKey);
    if (!IsWrittenAmount(amount ? *amount : std::string()))
        return Fault::AmountIsNoNumber;
    return Fault::None;
}

std::string FaultText(const ReceiptFile::Section& section) {
    // Fault::None gives an empty text.
    switch (section.fault) {
    case Fault::None:
        break;
    case Fault::Name:
        return "its name is not \"Receipt\" and a number";
    case Fault::NameStandsTwice:
        return "its name stands " + std::to_string(section.standing) + " times";
    case Fault::NoReference:
        return std::string("it holds no ") + ReceiptFile::ReferenceKey;
    case Fault::KeyTwice:
        return "a key stands in it more than once";
    case Fault::AmountIsNoNumber:
        return std::string("its ") + ReceiptFile::AmountKey + " is no number";
    }
    return {};
}

// A name or reference from the file as a log line shows it: a damaged file may hold a line of
// any length.
std::string Shown(const std::string& text) {
    // Cuts after 64 characters and adds "...", so a 100-character reference shows only its first
    // 64.
    constexpr std::size_t shownCharacters = 64;
    return text.size() <= shownCharacters ? text : text.substr(0, shownCharacters) + "...";
}

// The first few of `items` (each shown by `show`), then how many more: a line of a bounded
// length whatever the file holds.
template <typename Item, typename Show>
std::string FirstFew(const std::vector<Item>& items, Show show, std::string_view separator,
                     const std::string& more) {
    // Seven items show the first five joined by the separator, then " and 2 " and the caller's
    // word. Five or fewer items show them all, and no items give an empty text.
    constexpr std::size_t named = 5;
    std::string text;
    for (std::size_t item = 0; item < std::min(named, items.size()); ++item) {
        if (item > 0)
            text += separator;
        text += show(items[item]);
    }
    if (items.size() > named) {
        text += " and ";
        text += std::to_string(items.size() - named);
        text += " ";
        text += more;
    }
    return text;
}

std::string KeptAsItStands(const ReceiptFile::Section* section, const char* heldAs) {
    // Appended piece by piece: g++ 12 warns wrongly about a literal joined to a string.
    std::string text = "[";
    // Gives "[name] is kept as it stands: " and the fault's reason. When the section holds
    // references, up to five of them follow with the caller's heldAs word.
    text += Shown(section->name);
    text += "] is kept as it stands: ";
    text += FaultText(*section);
    if (!section->receipts.empty()) {
        text += "; its receipt reference ";
        text += FirstFew(
            section->receipts,
            [](const ReceiptFile::Receipt& receipt) { return Shown(receipt.reference); }, ", ",
            "more");
        text += " counts as ";
        text += heldAs;
    }
    return text;
}

// Why a file whose damage may hide a receipt reference cannot answer for its receipts, or
// nothing: a torn line, or a file cut off in a line, may have held one.
std::optional<std::string> DamageOf(const platform::ProfileText& text) {
    // Both kinds of damage are joined in one reason, for example "is damaged (3 lines are no
    // section or key, its last line is cut off)"; an undamaged text gives nothing.
    const platform::ProfileText::Damage damage = text.damage();
    if (!damage.any())
        return std::nullopt;
    std::string why = "is damaged (";
    if (damage.linesNoReaderTakes > 0)
        why += std::to_string(damage.linesNoReaderTakes) + " lines are no section or key";
    if (damage.linesNoReaderTakes > 0 && damage.lastLineCut)
        why += ", ";
    if (damage.lastLineCut)
        why += "its last line is cut off";
    return why + ")";
}

} // namespace

const std::string* ReceiptFile::ValueOf(const platform::ProfileText::SectionLayout& section,
                                        std::string_view key) {
    // Keys and values are read as parallel vectors, and the first key equal to `key` ignoring case
    // wins. The pointer refers into `section`, so it is valid only as long as that layout lives.
    for (std::size_t line = 0; line < section.keys.size(); ++line) {
        if (platform::asciiEqualNoCase(section.keys[line], key))
            return &section.values[line];
    }
    return nullptr;
}

bool ReceiptFile::Section::Holds(const std::string& stored) const {
    // References are compared exactly, case included.
    return std::any_of(receipts.begin(), receipts.end(),
                       [&](const Receipt& receipt) { return receipt.reference == stored; });
}

// Works in two passes. The first counts how often each numbered name stands, ignoring case, so the
// second can give every copy its full count: "Receipt1" and "RECEIPT1" each get standing 2, while
// "Receipt01" is a different name. Unnumbered sections get standing 1, and layoutIndex points each
// Section back into layout.
ReceiptFile::Content::Content(const platform::ProfileText& text) : layout(text.layout()) {
    std::unordered_map<std::string, std::size_t> standing;
    std::vector<bool> numbered(layout.size());
    for (std::size_t index = 0; index < layout.size(); ++index) {
        numbered[index] = SectionNumber(layout[index].name).has_value();
        if (numbered[index])
            ++standing[platform::asciiLower(layout[index].name)];
    }
    sections.reserve(layout.size());
    for (std::size_t index = 0; index < layout.size(); ++index) {
        const platform::ProfileText::SectionLayout& read = layout[index];
        Section section;
        section.name = read.name;
        section.standing = numbered[index] ? standing[platform::asciiLower(read.name)] : 1;
        section.fault = FaultOf(read, numbered[index], section.standing);
        section.layoutIndex = index;
        const std::string* amount = nullptr;
        const std::string* since = nullptr;
        // Every Reference key makes a receipt, faulty sections included, so a damaged entry's
        // reference is still known. All receipts of a section share its first Amount and Since,
        // and an amount that does not parse becomes 0.
        for (std::size_t line = 0; line < read.keys.size(); ++line) {
            if (!platform::asciiEqualNoCase(read.keys[line], ReferenceKey))
                continue;
            if (!amount) {
                amount = ReceiptFile::ValueOf(read, AmountKey);
                since = ReceiptFile::ValueOf(read, SinceKey);
            }
            section.receipts.push_back({read.values[line],
                                        amount ? platform::parseFloat(*amount).value_or(0) : 0,
                                        since ? *since : std::string()});
        }
        sections.push_back(std::move(section));
    }
}

std::size_t ReceiptFile::Content::EntryCount() const {
    return static_cast<std::size_t>(std::count_if(sections.begin(), sections.end(),
                                                  [](const Section& s) { return s.IsEntry(); }));
}

// Takes the receipts of every section, not only of entries, in file order.
std::vector<ReceiptFile::Receipt> ReceiptFile::Content::Receipts() const {
    std::vector<Receipt> receipts;
    for (const Section& section : sections)
        receipts.insert(receipts.end(), section.receipts.begin(), section.receipts.end());
    return receipts;
}

bool ReceiptFile::Content::Holds(const std::string& stored) const {
    return std::any_of(sections.begin(), sections.end(),
                       [&](const Section& section) { return section.Holds(stored); });
}

// New numbers start after the highest number among names of the entry form, and a name already
// present in any case is skipped. With Receipt3 and receipt5 present, two new names are Receipt6
// and Receipt7. After the largest uint64 the numbering goes on from 1, and a count of 0 gives no
// names.
std::vector<std::string> ReceiptFile::Content::NewEntryNames(std::size_t count) const {
    // Only names of the entries' form can be taken by a new entry's name.
    std::uint64_t newest = 0;
    std::unordered_set<std::string> taken;
    for (const Section& section : sections) {
        if (const auto number = SectionNumber(section.name)) {
            newest = std::max(newest, *number);
            taken.insert(platform::asciiLower(section.name));
        }
    }
    std::vector<std::string> names;
    std::uint64_t number = newest;
    while (names.size() < count) {
        number = number < std::numeric_limits<std::uint64_t>::max() ? number + 1 : 1;
        if (taken.insert(platform::asciiLower(SectionName(number))).second)
            names.push_back(SectionName(number));
    }
    return names;
}

// heldAs is kept as a pointer and the log as a reference, so both must outlive this object.
ReceiptFile::ReceiptFile(std::string path, const char* heldAs, TRWHandleLogFile& log)
    : file_(std::move(path)), heldAs_(heldAs), log_(log) {}

std::optional<platform::ProfileText> ReceiptFile::Read(std::string& why) const {
    // A file that cannot be read gives its reason from the file layer; a damaged one is refused
    // with the path and DamageOf's reason.
    std::optional<platform::ProfileText> text = file_.read(why);
    if (!text)
        return std::nullopt;
    if (const auto damaged = DamageOf(*text)) {
        why = path() + " " + *damaged;
        return std::nullopt;
    }
    return text;
}

platform::ProfileText ReceiptFile::ReadWhatItShows() const {
    // Skips the damage check, so a damaged file still gives whatever it shows.
    return file_.snapshot();
}

// why is cleared at each run of the edit, so only the last run's reason remains. When the change
// neither ran the edit nor wrote, the file is read once more only to fill why. The answer is true
// only when the file was written and no reason was left.
bool ReceiptFile::Change(const Edit& edit, bool strict, std::string& why) {
    why.clear();
    bool read = false;
    const bool written = file_.change([&](platform::ProfileText& text) {
        read = true;
        why.clear();
        if (strict) {
            if (const auto damaged = DamageOf(text)) {
                why = path() + " " + *damaged;
                return false;
            }
        }
        const Content content(text);
        return edit(text, content);
    });
    if (!read && !written)
        file_.read(why);
    return written && why.empty();
}

// The lenient form: damage is no reason to refuse, and the reason is dropped.
bool ReceiptFile::Change(const Edit& edit) {
    std::string ignored;
    return Change(edit, false, ignored);
}

// Builds the entry as a text of its own, with keys in the order Reference, Amount, Since and then
// `more`. The amount goes through formatFloat, whose output IsWrittenAmount accepts back.
platform::ProfileText ReceiptFile::EntryText(const std::string& name, const Receipt& receipt,
                                             const Keys& more) {
    platform::ProfileText entry;
    entry.writeString(name, ReferenceKey, receipt.reference);
    entry.writeString(name, AmountKey, platform::formatFloat(receipt.amount));
    entry.writeString(name, SinceKey, receipt.since);
    for (const auto& [key, value] : more)
        entry.writeString(name, key, value);
    return entry;
}

void ReceiptFile::Append(platform::ProfileText& text,
                         const std::vector<platform::ProfileText>& entries) {
    // Joined rather than written key by key: a file that holds many other sections would be
    // taken apart and put together again for the first key.
    std::string joined = text.content();
    // A non-empty file that does not end in a line break gets CRLF, so the first new section
    // header starts on its own line.
    if (!joined.empty() && joined.back() != '\n' && joined.back() != '\r')
        joined += "\r\n";
    for (const platform::ProfileText& entry : entries)
        joined += entry.content();
    text = platform::ProfileText(std::move(joined));
}

std::string ReceiptFile::Now() {
    // Current time from the platform clock in year-month-day hours:minutes:seconds form.
    return platform::now().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
}

std::string ReceiptFile::OtherSectionsText(const std::vector<const Section*>& sections) const {
    // Empty when there is nothing to tell. Otherwise the path, up to five sections described by
    // KeptAsItStands and separated by "; ", a count of the rest and a full stop.
    if (sections.empty())
        return {};
    return path() + ": " +
           FirstFew(
               sections,
               [this](const Section* section) { return KeptAsItStands(section, heldAs_); }, "; ",
               "more sections are kept as they stand") +
           ".";
}

std::string ReceiptFile::OtherSectionsText(const Content& content) const {
    std::vector<const Section*> others;
    // Takes every section that is not an entry, in file order.
    for (const Section& section : content.sections) {
        if (!section.IsEntry())
            others.push_back(&section);
    }
    return OtherSectionsText(others);
}

} // namespace cv::manager

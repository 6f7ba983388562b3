#include "unknown_outcomes.h"

#include "cv/platform/ascii.h"
#include "cv/platform/clock.h"
#include "cv/platform/numbers.h"
#include "cv/receipt_reference.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace cv::manager {

namespace {

// One section a receipt, "Receipt<n>": a receipt reference may hold characters that a section or
// key name cannot.
constexpr std::string_view SectionPrefix = "Receipt";
constexpr const char* ReferenceKey = "ReceiptReference";
constexpr const char* AmountKey = "Amount";
constexpr const char* SinceKey = "Since";

// The number of a section named "Receipt" (in any case) and decimal digits; nothing for any
// other name, a number beyond the range included.
std::optional<std::uint64_t> SectionNumber(std::string_view section) {
    if (!platform::asciiStartsWithNoCase(section, SectionPrefix))
        return std::nullopt;
    const std::string_view digits = section.substr(SectionPrefix.size());
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

std::string SectionName(std::uint64_t number) {
    std::string name(SectionPrefix);
    return name += std::to_string(number);
}

// A name that no section of the file has in any spelling (`taken`: every name in small letters):
// the one after the newest, or, once the numbers reach the top of their range, the lowest free
// one. The file's order, not the numbers, tells which entry is the oldest.
std::string FreeSectionName(const std::unordered_set<std::string>& taken, std::uint64_t newest) {
    std::uint64_t number = newest < std::numeric_limits<std::uint64_t>::max() ? newest + 1 : 1;
    while (taken.count(platform::asciiLower(SectionName(number))) != 0)
        ++number;
    return SectionName(number);
}

// An amount as the writer writes it: a number, or the word for an amount that was none.
bool IsWrittenAmount(const std::string& value) {
    if (platform::parseFloat(value))
        return true;
    constexpr double Infinity = std::numeric_limits<double>::infinity();
    for (const double none : {std::numeric_limits<double>::quiet_NaN(), Infinity, -Infinity}) {
        if (value == platform::formatFloat(none))
            return true;
    }
    return false;
}

// One section line of the file and the lines under it, up to the next section line.
struct Section {
    std::string name;
    // Why the section is no entry; empty for an entry.
    std::string fault;
    // A receipt for every receipt reference it holds; exactly one for an entry.
    std::vector<UnknownOutcomes::Entry> receipts;
};

bool HasRepeatedKey(const std::vector<std::string>& keys) {
    std::vector<std::string> names;
    for (const std::string& key : keys)
        names.push_back(platform::asciiLower(key));
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

// The value of the first line of `key` in the section; nothing when it has none.
const std::string* FirstValue(const platform::ProfileText::SectionLayout& section,
                              std::string_view key) {
    for (std::size_t line = 0; line < section.keys.size(); ++line) {
        if (platform::asciiEqualNoCase(section.keys[line], key))
            return &section.values[line];
    }
    return nullptr;
}

// `standing`: how many sections of its name the file holds.
std::string FaultOf(const platform::ProfileText::SectionLayout& section, std::size_t standing) {
    if (!SectionNumber(section.name))
        return "its name is not \"Receipt\" and a number";
    if (standing > 1)
        return "its name stands " + std::to_string(standing) + " times";
    if (!FirstValue(section, ReferenceKey))
        return std::string("it holds no ") + ReferenceKey;
    if (HasRepeatedKey(section.keys))
        return "a key stands in it more than once";
    const std::string* amount = FirstValue(section, AmountKey);
    if (!IsWrittenAmount(amount ? *amount : std::string()))
        return std::string("its ") + AmountKey + " is no number";
    return {};
}

// Every section of the file in file order, one of a name that stands more than once included,
// with every receipt reference each holds: damage that repeats a name or a key hides none.
std::vector<Section> SectionsOf(const std::vector<platform::ProfileText::SectionLayout>& layout) {
    std::unordered_map<std::string, std::size_t> standing;
    for (const auto& section : layout)
        ++standing[platform::asciiLower(section.name)];
    std::vector<Section> found;
    found.reserve(layout.size());
    for (const auto& section : layout) {
        Section read{
            section.name, FaultOf(section, standing[platform::asciiLower(section.name)]), {}};
        const std::string* amount = FirstValue(section, AmountKey);
        const std::string* since = FirstValue(section, SinceKey);
        for (std::size_t line = 0; line < section.keys.size(); ++line) {
            if (platform::asciiEqualNoCase(section.keys[line], ReferenceKey))
                read.receipts.push_back(UnknownOutcomes::Entry{
                    section.values[line], amount ? platform::parseFloat(*amount).value_or(0) : 0,
                    since ? *since : std::string()});
        }
        found.push_back(std::move(read));
    }
    return found;
}

// A name or reference from the file as a log line shows it: a damaged file may hold a line of
// any length.
std::string Shown(const std::string& text) {
    constexpr std::size_t shownCharacters = 64;
    return text.size() <= shownCharacters ? text : text.substr(0, shownCharacters) + "...";
}

// The first few of `items` (each shown by `show`), then how many more: a line of a bounded
// length whatever the file holds.
template <typename Item, typename Show>
std::string FirstFew(const std::vector<Item>& items, Show show, std::string_view separator,
                     const std::string& more) {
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

std::string KeptAsItStands(const Section& section) {
    // Appended piece by piece: g++ 12 warns wrongly about a literal joined to a string.
    std::string text = "[";
    text += Shown(section.name);
    text += "] is kept as it stands: ";
    text += section.fault;
    if (!section.receipts.empty()) {
        text += "; its receipt reference ";
        text += FirstFew(
            section.receipts,
            [](const UnknownOutcomes::Entry& entry) { return Shown(entry.reference); }, ", ",
            "more");
        text += " counts as unknown";
    }
    return text;
}

// One line for the sections of the file that are no entries of its own form.
std::string KeptAsTheyStand(const std::string& path, const std::vector<Section>& sections) {
    return path + ": " +
           FirstFew(sections, KeptAsItStands, "; ", "more sections are kept as they stand") + ".";
}

} // namespace

UnknownOutcomes::UnknownOutcomes(std::string path, std::size_t bound, TRWHandleLogFile& log)
    : file_(std::move(path)), bound_(bound), log_(log) {}

namespace {

std::vector<UnknownOutcomes::Entry> EntriesOf(const platform::ProfileText& text) {
    std::vector<UnknownOutcomes::Entry> entries;
    for (Section& section : SectionsOf(text.layout())) {
        for (UnknownOutcomes::Entry& receipt : section.receipts)
            entries.push_back(std::move(receipt));
    }
    return entries;
}

// Why a file whose damage may hide a receipt reference cannot answer for its receipts, or
// nothing: a torn line, or a file cut off in a line, may have held one.
std::optional<std::string> DamageOf(const platform::ProfileText& text) {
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

std::optional<std::vector<UnknownOutcomes::Entry>>
UnknownOutcomes::Entries(std::string& unreadable) const {
    const std::optional<platform::ProfileText> text = file_.read(unreadable);
    if (!text)
        return std::nullopt;
    if (const auto damaged = DamageOf(*text)) {
        unreadable = path() + " " + *damaged;
        return std::nullopt;
    }
    return EntriesOf(*text);
}

std::vector<UnknownOutcomes::Entry> UnknownOutcomes::Entries() const {
    std::string unreadable;
    const std::optional<platform::ProfileText> text = file_.read(unreadable);
    return text ? EntriesOf(*text) : std::vector<Entry>();
}

std::optional<bool> UnknownOutcomes::Holds(const std::string& reference,
                                           std::string& unreadable) const {
    const std::string stored = CarriedReceiptReference(reference);
    const std::optional<std::vector<Entry>> entries = Entries(unreadable);
    if (!entries)
        return std::nullopt;
    return std::any_of(entries->begin(), entries->end(),
                       [&](const Entry& entry) { return entry.reference == stored; });
}

bool UnknownOutcomes::Holds(const std::string& reference) const {
    const std::string stored = CarriedReceiptReference(reference);
    const std::vector<Entry> entries = Entries();
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry& entry) { return entry.reference == stored; });
}

bool UnknownOutcomes::Remember(const std::string& reference, double amount,
                               std::vector<Entry>& dropped) {
    const std::string stored = CarriedReceiptReference(reference);
    const std::string since =
        platform::now().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
    std::vector<Section> others;
    const bool written = file_.change([&](platform::ProfileText& text) {
        // The change runs again when the file appeared meanwhile.
        dropped.clear();
        others.clear();
        std::uint64_t newest = 0;
        std::unordered_set<std::string> taken;
        std::vector<Section> kept;
        for (Section& section : SectionsOf(text.layout())) {
            newest = std::max(newest, SectionNumber(section.name).value_or(0));
            taken.insert(platform::asciiLower(section.name));
            if (!section.fault.empty())
                others.push_back(std::move(section));
            else if (section.receipts.front().reference == stored)
                text.eraseSection(section.name);
            else
                kept.push_back(std::move(section));
        }
        const std::string name = FreeSectionName(taken, newest);
        text.writeString(name, ReferenceKey, stored);
        text.writeString(name, AmountKey, platform::formatFloat(amount));
        text.writeString(name, SinceKey, since);
        for (std::size_t oldest = 0; kept.size() - oldest > bound_; ++oldest) {
            text.eraseSection(kept[oldest].name);
            dropped.push_back(std::move(kept[oldest].receipts.front()));
        }
        return true;
    });
    if (written && !others.empty())
        log_.Warning("*** " + KeptAsTheyStand(path(), others));
    return written;
}

bool UnknownOutcomes::Forget(const std::string& reference) {
    const std::string stored = CarriedReceiptReference(reference);
    std::vector<Section> stillHolding;
    const bool written = file_.change([&](platform::ProfileText& text) {
        stillHolding.clear();
        bool erased = false;
        for (Section& section : SectionsOf(text.layout())) {
            const bool holds =
                std::any_of(section.receipts.begin(), section.receipts.end(),
                            [&](const Entry& receipt) { return receipt.reference == stored; });
            if (!holds)
                continue;
            if (section.fault.empty())
                erased = text.eraseSection(section.name) || erased;
            else
                stillHolding.push_back(std::move(section));
        }
        return erased;
    });
    if (!stillHolding.empty())
        log_.Warning("*** Receipt " + reference +
                     " stays remembered as unknown: " + KeptAsTheyStand(path(), stillHolding));
    return written;
}

} // namespace cv::manager

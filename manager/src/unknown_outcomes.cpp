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

// A name that no section of the file has in any spelling: the one after the newest, or, once the
// numbers reach the top of their range, the lowest free one. The file's order, not the numbers,
// tells which entry is the oldest.
std::string FreeSectionName(const platform::ProfileText& text, std::uint64_t newest) {
    std::uint64_t number = newest < std::numeric_limits<std::uint64_t>::max() ? newest + 1 : 1;
    while (text.sectionExists(SectionName(number)))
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

struct Section {
    std::string name;
    // Why the section is no entry; empty for an entry.
    std::string fault;
    // The receipt it holds, when it holds a reference; always for an entry.
    std::optional<UnknownOutcomes::Entry> receipt;
};

bool HasRepeatedKey(const std::vector<std::string>& keys) {
    std::vector<std::string> names;
    for (const std::string& key : keys)
        names.push_back(platform::asciiLower(key));
    std::sort(names.begin(), names.end());
    return std::adjacent_find(names.begin(), names.end()) != names.end();
}

// `standing`: how many sections of its name the file holds.
std::string FaultOf(const platform::ProfileText& text,
                    const platform::ProfileText::SectionLayout& section, std::size_t standing) {
    if (!SectionNumber(section.name))
        return "its name is not \"Receipt\" and a number";
    if (standing > 1)
        return "its name stands " + std::to_string(standing) + " times and only the first is read";
    if (!text.valueExists(section.name, ReferenceKey))
        return std::string("it holds no ") + ReferenceKey;
    if (HasRepeatedKey(section.keys))
        return "a key stands in it more than once and only the first is read";
    if (!IsWrittenAmount(text.readString(section.name, AmountKey)))
        return std::string("its ") + AmountKey + " is no number";
    return {};
}

// Every section of the file in file order, each name once: the first, which readers see.
std::vector<Section> SectionsOf(const platform::ProfileText& text) {
    const std::vector<platform::ProfileText::SectionLayout> layout = text.layout();
    std::unordered_map<std::string, std::size_t> standing;
    for (const auto& section : layout)
        ++standing[platform::asciiLower(section.name)];
    std::vector<Section> found;
    std::unordered_set<std::string> seen;
    for (const auto& section : layout) {
        const std::string lowerName = platform::asciiLower(section.name);
        if (!seen.insert(lowerName).second)
            continue;
        Section read{section.name, FaultOf(text, section, standing[lowerName]), std::nullopt};
        if (text.valueExists(section.name, ReferenceKey))
            read.receipt = UnknownOutcomes::Entry{text.readString(section.name, ReferenceKey),
                                                  text.readFloat(section.name, AmountKey, 0),
                                                  text.readString(section.name, SinceKey)};
        found.push_back(std::move(read));
    }
    return found;
}

std::string KeptAsItStands(const std::string& path, const Section& section) {
    std::string text = path + ": [" + section.name + "] is kept as it stands: " + section.fault;
    if (section.receipt)
        text += "; its receipt " + section.receipt->reference + " counts as unknown";
    return text + ".";
}

} // namespace

UnknownOutcomes::UnknownOutcomes(std::string path, std::size_t bound, TRWHandleLogFile& log)
    : file_(std::move(path)), bound_(bound), log_(log) {}

std::vector<UnknownOutcomes::Entry> UnknownOutcomes::Entries() const {
    std::vector<Entry> entries;
    for (Section& section : SectionsOf(file_.snapshot())) {
        if (section.receipt)
            entries.push_back(std::move(*section.receipt));
    }
    return entries;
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
        std::vector<Section> kept;
        for (Section& section : SectionsOf(text)) {
            newest = std::max(newest, SectionNumber(section.name).value_or(0));
            if (!section.fault.empty())
                others.push_back(std::move(section));
            else if (section.receipt->reference == stored)
                text.eraseSection(section.name);
            else
                kept.push_back(std::move(section));
        }
        const std::string name = FreeSectionName(text, newest);
        text.writeString(name, ReferenceKey, stored);
        text.writeString(name, AmountKey, platform::formatFloat(amount));
        text.writeString(name, SinceKey, since);
        for (std::size_t oldest = 0; kept.size() - oldest > bound_; ++oldest) {
            text.eraseSection(kept[oldest].name);
            dropped.push_back(std::move(*kept[oldest].receipt));
        }
        return true;
    });
    if (written) {
        for (const Section& other : others)
            log_.Warning("*** " + KeptAsItStands(path(), other));
    }
    return written;
}

bool UnknownOutcomes::Forget(const std::string& reference) {
    const std::string stored = CarriedReceiptReference(reference);
    std::vector<Section> stillHolding;
    const bool written = file_.change([&](platform::ProfileText& text) {
        stillHolding.clear();
        bool erased = false;
        for (Section& section : SectionsOf(text)) {
            if (!section.receipt || section.receipt->reference != stored)
                continue;
            if (section.fault.empty())
                erased = text.eraseSection(section.name) || erased;
            else
                stillHolding.push_back(std::move(section));
        }
        return erased;
    });
    for (const Section& section : stillHolding)
        log_.Warning("*** Receipt " + reference +
                     " stays remembered as unknown: " + KeptAsItStands(path(), section));
    return written;
}

} // namespace cv::manager

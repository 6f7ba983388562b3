#include "unknown_outcomes.h"

#include "cv/platform/clock.h"
#include "cv/platform/numbers.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace cv::manager {

namespace {

// One section a receipt, "Receipt<n>", n growing: a receipt reference may hold characters that
// a section or key name cannot.
constexpr std::string_view SectionPrefix = "Receipt";
constexpr const char* ReferenceKey = "ReceiptReference";
constexpr const char* AmountKey = "Amount";
constexpr const char* SinceKey = "Since";

// The number of an entry's section; 0 for any other section.
unsigned long SectionNumber(std::string_view section) {
    if (section.substr(0, SectionPrefix.size()) != SectionPrefix)
        return 0;
    const std::string_view digits = section.substr(SectionPrefix.size());
    unsigned long number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return error == std::errc() && end == digits.data() + digits.size() ? number : 0;
}

// The reference as the file gives it back (values lose surrounding blanks and quotes), so that a
// receipt is compared in the form it was stored in.
std::string StoredForm(const std::string& reference) {
    platform::ProfileText text;
    text.writeString(SectionPrefix, ReferenceKey, reference);
    return text.readString(SectionPrefix, ReferenceKey);
}

struct Section {
    std::string name;
    UnknownOutcomes::Entry entry;
};

std::vector<Section> SectionsOf(const platform::ProfileText& text) {
    std::vector<Section> found;
    for (const std::string& name : text.sections()) {
        if (SectionNumber(name) == 0)
            continue;
        found.push_back({name,
                         {text.readString(name, ReferenceKey), text.readFloat(name, AmountKey, 0),
                          text.readString(name, SinceKey)}});
    }
    return found;
}

} // namespace

UnknownOutcomes::UnknownOutcomes(std::string path, std::size_t bound)
    : file_(std::move(path)), bound_(bound) {}

std::vector<UnknownOutcomes::Entry> UnknownOutcomes::Entries() const {
    std::vector<Entry> entries;
    for (Section& section : SectionsOf(file_.snapshot()))
        entries.push_back(std::move(section.entry));
    return entries;
}

bool UnknownOutcomes::Holds(const std::string& reference) const {
    const std::string stored = StoredForm(reference);
    const std::vector<Entry> entries = Entries();
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry& entry) { return entry.reference == stored; });
}

bool UnknownOutcomes::Remember(const std::string& reference, double amount,
                               std::vector<Entry>& dropped) {
    const std::string stored = StoredForm(reference);
    const std::string since =
        platform::now().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toStdString();
    return file_.change([&](platform::ProfileText& text) {
        dropped.clear(); // the change runs again when the file appeared meanwhile
        unsigned long newest = 0;
        std::vector<Section> kept;
        for (Section& section : SectionsOf(text)) {
            newest = std::max(newest, SectionNumber(section.name));
            if (section.entry.reference == stored)
                text.eraseSection(section.name);
            else
                kept.push_back(std::move(section));
        }
        const std::string name = std::string(SectionPrefix) + std::to_string(newest + 1);
        text.writeString(name, ReferenceKey, stored);
        text.writeString(name, AmountKey, platform::formatFloat(amount));
        text.writeString(name, SinceKey, since);
        for (std::size_t oldest = 0; kept.size() - oldest > bound_; ++oldest) {
            text.eraseSection(kept[oldest].name);
            dropped.push_back(std::move(kept[oldest].entry));
        }
        return true;
    });
}

bool UnknownOutcomes::Forget(const std::string& reference) {
    const std::string stored = StoredForm(reference);
    return file_.change([&](platform::ProfileText& text) {
        bool erased = false;
        for (const Section& section : SectionsOf(text)) {
            if (section.entry.reference == stored)
                erased = text.eraseSection(section.name) || erased;
        }
        return erased;
    });
}

} // namespace cv::manager

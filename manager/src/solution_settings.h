#pragma once

#include "cv/platform/profile_file.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cv::manager {

// The settings every solution kind keeps in its section of CV_Master.config, as one table: the
// solution objects read and write their sections with it, and the configuration dialog builds
// its rows from it.

enum class SettingType { Text, Integer, Boolean };

// How a key is read beyond "a missing or unreadable value keeps the current one".
enum class ReadRule {
    Plain,
    // Every blank is removed, also by the setter (ComPort of kinds 2, 4 and 5).
    NoBlanks,
    // Read with the default 0 instead of the current value; the kind decides afterwards what 0
    // means (Protocol of kind 4).
    ZeroDefault,
    // Read with the default 0, and 0 becomes 1 (Protocol of kind 10).
    ZeroMeansOne,
    // A value outside 1 and 2 becomes 1 (Protocol of kind 18).
    OneOrTwo,
    // "0" or "1" is taken as it is; a missing key or any other text gives true only for the
    // concept "ormholmsleden" in any case (Full Amount of kind 11, read after ConceptId).
    FullAmountByConcept,
    // Always written with its default, never read (Protocol of kind 14).
    NeverRead,
};

using SettingDefault = std::variant<std::string_view, std::int32_t, bool>;

struct SettingDescription {
    std::string_view key;
    SettingDefault defaultValue; // its alternative is the key's type
    ReadRule rule = ReadRule::Plain;
    // A password of an outside service: never shown in the clear.
    bool secret = false;

    SettingType type() const { return static_cast<SettingType>(defaultValue.index()); }
};

struct KindSettings {
    int kind = 0;
    // In the order the keys are written.
    std::span<const SettingDescription> settings;
    // The order they are read in when it differs; empty means the write order.
    std::span<const std::string_view> readOrder;
};

// The table row of a kind; kinds without settings (0, 1, 3, 6, 7, 13 and any other number) have
// an empty one.
const KindSettings& SettingsOfKind(int kind);

using SettingValue = std::variant<std::string, std::int32_t, bool>;

// The values of one solution's settings, each at its default until read or set.
class SolutionSettings {
public:
    explicit SolutionSettings(int kind);

    const KindSettings& Kind() const { return *kind_; }
    std::span<const SettingDescription> Descriptions() const { return kind_->settings; }
    bool Has(std::string_view key) const;

    // The typed accessors throw std::out_of_range for a key the kind does not have and
    // std::bad_variant_access for a key of another type: both are faults of the caller.
    const std::string& Text(std::string_view key) const;
    std::int32_t Integer(std::string_view key) const;
    bool Boolean(std::string_view key) const;
    // Applies the key's NoBlanks rule.
    void SetText(std::string_view key, std::string_view value);
    void SetInteger(std::string_view key, std::int32_t value);
    void SetBoolean(std::string_view key, bool value);

    // The value as it is written to the file (decimal, "1"/"0" or the text).
    std::string ValueText(std::string_view key) const;

    // Reads every key of the kind from one snapshot of the file with the rules above.
    void Load(const platform::ProfileFile& ini, std::string_view section);
    // Writes every key in order, in one change of the file; false when the file could not be
    // written.
    bool Save(platform::ProfileFile& ini, std::string_view section) const;

private:
    std::size_t position(std::string_view key) const;
    void read(const platform::ProfileText& text, std::string_view section, std::size_t at);

    const KindSettings* kind_;
    std::vector<SettingValue> values_;
};

// `text` without any blank.
std::string WithoutBlanks(std::string_view text);

} // namespace cv::manager

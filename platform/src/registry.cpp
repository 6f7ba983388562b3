#include "cv/platform/registry.h"

#include "ascii_case.h"
#include "warn_once.h"

#include "cv/platform/files.h"
#include "cv/platform/numbers.h"
#include "cv/platform/profile_file.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace cv::platform {

namespace {

// The store is a profile file: one section per key path, one line per value. Names and texts
// are escaped (%XX) wherever a byte could end a line, end a section or key name, be trimmed
// away or be taken for a comment, so every name and text comes back exactly as written.
constexpr char separator = '\\';
constexpr std::string_view defaultValueName = "@";
constexpr std::string_view textTag = "text:";
constexpr std::string_view integerTag = "int:";

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string homeFolder() {
    std::string home = environmentValue("HOME");
    if (home.empty()) {
        if (const passwd* user = getpwuid(getuid()); user && user->pw_dir)
            home = user->pw_dir;
    }
    return home;
}

bool isMachineRoot(RegistryRoot root) {
    return root != RegistryRoot::CurrentUser;
}

const char* rootName(RegistryRoot root) {
    switch (root) {
    case RegistryRoot::ClassesRoot:
        return "HKEY_CLASSES_ROOT";
    case RegistryRoot::LocalMachine:
        return "HKEY_LOCAL_MACHINE";
    case RegistryRoot::CurrentUser:
        break;
    }
    return "HKEY_CURRENT_USER";
}

void appendEscaped(std::string& out, char c) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

bool isControl(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

bool isEdgeBlank(std::string_view text, std::size_t index) {
    return text[index] == ' ' && (index == 0 || index + 1 == text.size());
}

// A key name or value name as it stands in a section header or before a '='.
std::string encodeName(std::string_view name) {
    static constexpr std::string_view reserved = "%=[];@\"'";
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (isControl(c) || reserved.find(c) != std::string_view::npos || isEdgeBlank(name, i))
            appendEscaped(out, c);
        else
            out += c;
    }
    return out;
}

// A text after its type tag: only line breaks, '%' and a final blank need protection there.
std::string encodeText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isControl(c) || c == '%' || (c == ' ' && i + 1 == text.size()))
            appendEscaped(out, c);
        else
            out += c;
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    const char lower = asciiLower(c);
    if (lower >= 'a' && lower <= 'f')
        return lower - 'a' + 10;
    return -1;
}

// A '%' not followed by two hex digits (a hand-edited file) stands for itself.
std::string decode(std::string_view encoded) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%' && i + 2 < encoded.size()) {
            const int high = hexValue(encoded[i + 1]);
            const int low = hexValue(encoded[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += encoded[i];
    }
    return out;
}

// The section name of a key: its names escaped and joined by single backslashes. Nothing for
// a path with an empty name inside; the root key is the empty section name.
std::optional<std::string> sectionOf(std::string_view key) {
    while (!key.empty() && key.front() == separator)
        key.remove_prefix(1);
    while (!key.empty() && key.back() == separator)
        key.remove_suffix(1);
    std::string section;
    while (!key.empty()) {
        const auto end = key.find(separator);
        const std::string_view name = key.substr(0, end);
        if (name.empty())
            return std::nullopt;
        if (!section.empty())
            section += separator;
        section += encodeName(name);
        key.remove_prefix(end == std::string_view::npos ? key.size() : end + 1);
    }
    return section;
}

std::string valueNameOf(std::string_view name) {
    return name.empty() ? std::string(defaultValueName) : encodeName(name);
}

// The part of `section` below `key`, or nothing when `section` is not below it.
std::optional<std::string_view> below(std::string_view section, std::string_view key) {
    if (key.empty())
        return section.empty() ? std::nullopt : std::optional(section);
    if (section.size() <= key.size() + 1 || section[key.size()] != separator ||
        !asciiEqualNoCase(section.substr(0, key.size()), key))
        return std::nullopt;
    return section.substr(key.size() + 1);
}

// The store's file as it stands, or nothing when it was passed over: only a file that no other
// user can have written or put there is read (readTrustedData), so that neither a HOME kept from
// another user (su -m, sudo -E) nor a FIFO at its place can lead us astray or hold us. Each file
// passed over is named once a process, with the reason, in a WARNING.
std::optional<ProfileText> trustedStore(const std::string& path) {
    std::string passedOver;
    std::optional<ProfileText> text = ProfileText::loadTrusted(path, passedOver);
    if (!passedOver.empty()) {
        detail::warnOnce("registry file " + path + " passed over: " + passedOver);
        return std::nullopt;
    }
    if (!text)
        return ProfileText(); // a missing file is an empty store
    return text;
}

std::optional<std::string> storedValue(const ProfileText& text, std::string_view key,
                                       std::string_view name) {
    const auto section = sectionOf(key);
    if (!section)
        return std::nullopt;
    const std::string valueName = valueNameOf(name);
    if (!text.valueExists(*section, valueName))
        return std::nullopt;
    return text.readString(*section, valueName);
}

} // namespace

Registry::Registry(RegistryRoot root) : root_(root), path_(filePath(root)) {}

std::string Registry::filePath(RegistryRoot root) {
    std::string folder = environmentValue("CV_REGISTRY_DIR");
    if (folder.empty()) {
        if (isMachineRoot(root)) {
            folder = "/var/lib/cv/registry";
        } else {
            const std::string config = environmentValue("XDG_CONFIG_HOME");
            folder = (config.empty() ? homeFolder() + "/.config" : config) + "/cv/registry";
        }
    }
    return withTrailingSlash(folder) + rootName(root);
}

ProfileText Registry::stored() const {
    return trustedStore(path_).value_or(ProfileText());
}

bool Registry::keyExists(std::string_view key) const {
    const auto section = sectionOf(key);
    if (!section)
        return false;
    if (section->empty())
        return true;
    for (const std::string& existing : stored().sections()) {
        if (asciiEqualNoCase(existing, *section) || below(existing, *section))
            return true;
    }
    return false;
}

bool Registry::valueExists(std::string_view key, std::string_view name) const {
    return storedValue(stored(), key, name).has_value();
}

std::optional<std::string> Registry::readString(std::string_view key, std::string_view name) const {
    const auto value = storedValue(stored(), key, name);
    if (!value || !value->starts_with(textTag))
        return std::nullopt;
    return decode(std::string_view(*value).substr(textTag.size()));
}

std::optional<int> Registry::readInteger(std::string_view key, std::string_view name) const {
    const auto value = storedValue(stored(), key, name);
    if (!value || !value->starts_with(integerTag))
        return std::nullopt;
    return parseInt(std::string_view(*value).substr(integerTag.size()));
}

std::vector<std::string> Registry::subkeys(std::string_view key) const {
    std::vector<std::string> names;
    const auto section = sectionOf(key);
    if (!section)
        return names;
    for (const std::string& existing : stored().sections()) {
        const auto rest = below(existing, *section);
        if (!rest)
            continue;
        const std::string name = decode(rest->substr(0, rest->find(separator)));
        bool known = false;
        for (const std::string& listed : names)
            known = known || asciiEqualNoCase(listed, name);
        if (!known)
            names.push_back(name);
    }
    return names;
}

bool Registry::createKey(std::string_view key) {
    const auto section = sectionOf(key);
    if (!section)
        return false;
    return change(
        [&](ProfileText& text) {
            if (section->empty() || text.sectionExists(*section))
                return false;
            // A section is made by its first line; the placeholder value goes again at once.
            text.writeString(*section, defaultValueName, "");
            text.deleteKey(*section, defaultValueName);
            return true;
        },
        true);
}

bool Registry::writeString(std::string_view key, std::string_view name, std::string_view value) {
    const auto section = sectionOf(key);
    if (!section)
        return false;
    const std::string line = std::string(textTag) + encodeText(value);
    return change(
        [&](ProfileText& text) { return text.writeString(*section, valueNameOf(name), line); },
        true);
}

bool Registry::writeInteger(std::string_view key, std::string_view name, int value) {
    const auto section = sectionOf(key);
    if (!section)
        return false;
    const std::string line = std::string(integerTag) + std::to_string(value);
    return change(
        [&](ProfileText& text) { return text.writeString(*section, valueNameOf(name), line); },
        true);
}

bool Registry::deleteValue(std::string_view key, std::string_view name) {
    if (!valueExists(key, name))
        return false;
    const auto section = sectionOf(key);
    bool deleted = false;
    const bool written = change(
        [&](ProfileText& text) {
            deleted = text.deleteKey(*section, valueNameOf(name));
            return deleted;
        },
        false);
    return written && deleted;
}

bool Registry::deleteKey(std::string_view key) {
    const auto section = sectionOf(key);
    if (!section || section->empty() || !keyExists(key))
        return false;
    bool deleted = false;
    const bool written = change(
        [&](ProfileText& text) {
            for (const std::string& existing : text.sections()) {
                if (asciiEqualNoCase(existing, *section) || below(existing, *section))
                    deleted = text.eraseSection(existing) || deleted;
            }
            return deleted;
        },
        false);
    return written && deleted;
}

bool Registry::change(const std::function<bool(ProfileText&)>& edit, bool makeFolders) {
    // Machine stores are read by every user, a user's by its owner alone.
    const bool machine = isMachineRoot(root_);
    const std::optional<unsigned> folderMode =
        makeFolders ? std::optional<unsigned>(machine ? 0755 : 0700) : std::nullopt;
    ProfileFile store = ProfileFile::outsideTheHome(path_, machine ? 0644 : 0600, folderMode);
    const bool written = store.change(edit);
    failure_ = store.failure();
    return written;
}

} // namespace cv::platform

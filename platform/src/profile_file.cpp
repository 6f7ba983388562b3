#include "cv/platform/profile_file.h"

#include "ascii_case.h"
#include "file_place.h"

#include "cv/platform/file_bytes.h"
#include "cv/platform/numbers.h"
#include "cv/platform/process_log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace cv::platform {

namespace {

constexpr std::string_view utf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view crlf = "\r\n";
constexpr unsigned newFileMode = 0600;

bool isEnclosedInQuotes(std::string_view value) {
    return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
           value.back() == value.front();
}

std::string_view withoutQuotes(std::string_view rawValue) {
    const std::string_view value = detail::trimBlanks(rawValue);
    return isEnclosedInQuotes(value) ? value.substr(1, value.size() - 2) : value;
}

// A line break inside a name or value would split it into lines of its own.
std::string onOneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (c == '\r' || c == '\n')
            c = ' ';
    return line;
}

// The text of a value as it stands in its line. Readers take one pair of enclosing quotes off,
// so a value that would lose its own quotes ('R1', "") is written inside one more pair.
std::string storedValue(std::string_view value) {
    std::string text = onOneLine(value);
    if (isEnclosedInQuotes(detail::trimBlanks(text)))
        text = '"' + text + '"';
    return text;
}

// Section and key names are given and compared without their surrounding blanks and tabs,
// as the file's own names are read.
std::string nameOnOneLine(std::string_view name) {
    return std::string(detail::trimBlanks(onOneLine(name)));
}

struct Line {
    std::string_view text;   // without its line end
    std::string_view ending; // a line feed, CRs with or without one, or empty at the file's end
};

enum class LineKind { section, key, ignored };

struct ParsedLine {
    LineKind kind = LineKind::ignored;
    std::string_view name;
    std::string_view rawValue;
};

ParsedLine parse(std::string_view text) {
    const std::string_view line = detail::trimBlanks(text);
    if (line.empty() || line.front() == ';')
        return {};
    if (line.front() == '[') {
        // The name runs to the last ']' of the line, so names people typed may hold brackets.
        const auto close = line.rfind(']');
        if (close == std::string_view::npos)
            return {};
        return {LineKind::section, detail::trimBlanks(line.substr(1, close - 1)), {}};
    }
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return {};
    const std::string_view name = detail::trimBlanks(line.substr(0, equals));
    if (name.empty())
        return {};
    return {LineKind::key, name, line.substr(equals + 1)};
}

std::string_view withoutByteOrderMark(std::string_view content) {
    if (content.starts_with(utf8ByteOrderMark))
        content.remove_prefix(utf8ByteOrderMark.size());
    return content;
}

// Calls visit(line) for every line until it returns false. As Windows' profile functions read a
// file, a line ends at a CR as well as at a line feed: a lone CR inside a line starts the next
// one, and no value ever holds a CR or a line feed. A run of CRs and the line feed after it are one
// line end (CR CR LF from a file that went through a text-mode copy twice).
template <typename Visit> void forEachLine(std::string_view content, Visit visit) {
    std::size_t position = 0;
    while (position < content.size()) {
        const std::size_t textEnd =
            std::min(content.find_first_of("\r\n", position), content.size());
        std::size_t lineEnd = textEnd;
        while (lineEnd < content.size() && content[lineEnd] == '\r')
            ++lineEnd;
        if (lineEnd < content.size() && content[lineEnd] == '\n')
            ++lineEnd;
        if (!visit(Line{content.substr(position, textEnd - position),
                        content.substr(textEnd, lineEnd - textEnd)}))
            return;
        position = lineEnd;
    }
}

// Visits the key lines of the first section named `section`.
template <typename Visit>
void forEachKeyOfSection(std::string_view content, std::string_view givenSection, Visit visit) {
    const std::string_view section = detail::trimBlanks(givenSection);
    bool inside = false;
    forEachLine(withoutByteOrderMark(content), [&](const Line& line) {
        const ParsedLine parsed = parse(line.text);
        if (parsed.kind == LineKind::section) {
            if (inside)
                return false;
            inside = asciiEqualNoCase(parsed.name, section);
        } else if (inside && parsed.kind == LineKind::key) {
            return visit(parsed);
        }
        return true;
    });
}

// Far beyond any file of the home; a larger one is damage that would only fill the memory. No
// write makes a file larger: its readers would refuse it.
constexpr std::size_t mostProfileBytes = 16 << 20;

// What the readers of a profile file take, and so the most its writers write.
constexpr std::size_t readersBound(bool outsideTheHome) {
    return outsideTheHome ? mostTrustedDataBytes : mostProfileBytes;
}

// "<path> is not a regular file", ..., naming also who or what was refused where that is not
// the file itself (a folder on the way, the file a link leads to).
std::string unreadableText(const std::string& path, const TrustedDataRead& read) {
    std::string text = path + " " + describeRefusal(read.refusal);
    const bool namesMore =
        read.refusal == ReadRefusal::OthersMayWrite || read.refusal == ReadRefusal::Link;
    if (namesMore && !read.reason.empty() && read.reason != text)
        text += " (" + read.reason + ")";
    return text;
}

// What a link at the name of a profile file stands for, the same for its reads and its writes:
// the file it leads to (taken from the link's folder when relative), read and written as a
// settings file of outside the home is (readTrustedData). The home's owner may link a file of
// it elsewhere, but only to where no other user can change it. Nothing (errno set) when the
// link cannot be read.
std::optional<std::string> linkedSettingsFile(const detail::FilePlace& place) {
    char target[PATH_MAX];
    const ssize_t length =
        ::readlinkat(place.folder.get(), place.name.c_str(), target, sizeof target);
    if (length < 0)
        return std::nullopt;
    if (length == 0 || static_cast<std::size_t>(length) >= sizeof target) {
        errno = length == 0 ? ENOENT : ENAMETOOLONG;
        return std::nullopt;
    }
    std::string linked(target, static_cast<std::size_t>(length));
    const auto slash = place.path.rfind('/');
    if (linked.front() == '/' || slash == std::string::npos)
        return linked;
    return place.path.substr(0, slash + 1) + linked;
}

// The one read of a profile file, for readers and writers alike: only a regular file (a FIFO
// would block the reader for ever, a device or a folder never end or never read), bounded, and
// never waiting; a link at the name as linkedSettingsFile says. A file outside the home only as
// readTrustedData reads it. `reason` names the file and says why it was not read.
TrustedDataRead readProfileBytes(const std::string& path, bool outsideTheHome) {
    TrustedDataRead read;
    if (outsideTheHome) {
        read = readTrustedData(path, readersBound(true));
    } else {
        RegularFileRead plain = readRegularFile(path, readersBound(false));
        read.bytes = std::move(plain.bytes);
        read.refusal = plain.refusal;
        // Only a link at the name takes the way of the folder found.
        if (read.refusal == ReadRefusal::Link) {
            const detail::FilePlace place = detail::plainPlace(path);
            const std::optional<std::string> linked =
                place.ok() ? linkedSettingsFile(place) : std::nullopt;
            if (linked)
                read = readTrustedData(*linked, readersBound(false));
            else
                read.refusal = ReadRefusal::Unreadable;
        }
    }
    if (read.refusal != ReadRefusal::None && read.refusal != ReadRefusal::Missing)
        read.reason = unreadableText(path, read);
    return read;
}

// Where a profile file is written: where its reads read it (readProfileBytes). A file outside the
// home gets the folders missing at the end of its way made with `folderMode`, when given.
detail::FilePlace writePlace(const std::string& path, bool outsideTheHome,
                             std::optional<unsigned> folderMode) {
    if (outsideTheHome)
        return detail::settingsFilePlace(path, folderMode);
    detail::FilePlace place = detail::plainPlace(path);
    struct stat entry {};
    if (!place.ok() ||
        ::fstatat(place.folder.get(), place.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(entry.st_mode))
        return place;
    if (const std::optional<std::string> linked = linkedSettingsFile(place))
        return detail::settingsFilePlace(*linked);
    place.folder.reset();
    place.error = errno;
    place.refusal = "cannot read the link " + path + ": " + std::strerror(place.error);
    return place;
}

// The file as lines, for a change that keeps every untouched line byte for byte.
class Document {
public:
    explicit Document(std::string_view content) {
        const std::string_view body = withoutByteOrderMark(content);
        byteOrderMark_ = content.substr(0, content.size() - body.size());
        forEachLine(body, [&](const Line& line) {
            lines_.push_back(line);
            return true;
        });
    }

    // Line indexes [header, end) of the first section named `name`.
    std::optional<std::pair<std::size_t, std::size_t>>
    findSection(std::string_view givenName) const {
        const std::string_view name = detail::trimBlanks(givenName);
        for (std::size_t header = 0; header < lines_.size(); ++header) {
            const ParsedLine parsed = parse(lines_[header].text);
            if (parsed.kind == LineKind::section && asciiEqualNoCase(parsed.name, name))
                return std::make_pair(header, sectionEnd(header));
        }
        return std::nullopt;
    }

    std::size_t sectionEnd(std::size_t header) const {
        std::size_t end = header + 1;
        while (end < lines_.size() && parse(lines_[end].text).kind != LineKind::section)
            ++end;
        return end;
    }

    std::vector<Line>& lines() { return lines_; }

    // A line added after the last line gets a line end of its own first. A last line that ends
    // in a lone CR gets the line feed too, so that tools which end lines only at a line feed do
    // not see it run into the new one.
    void terminateLine(std::size_t index) {
        if (lines_[index].ending.find('\n') == std::string_view::npos)
            lines_[index].ending = crlf;
    }

    std::string render() const {
        std::string out(byteOrderMark_);
        for (const Line& line : lines_) {
            out += line.text;
            out += line.ending;
        }
        return out;
    }

private:
    std::string_view byteOrderMark_;
    std::vector<Line> lines_;
};

// A key that would not read back under its own name (empty, holding '=', or starting a
// comment or a section line) is refused rather than written as something else.
bool isWritableKey(std::string_view key) {
    const std::string keyName = nameOnOneLine(key);
    const std::string line = keyName + "=";
    const ParsedLine readBack = parse(line);
    return readBack.kind == LineKind::key && readBack.name == keyName;
}

bool isBlank(const Line& line) {
    return detail::trimBlanks(line.text).empty();
}

// Replaces or creates a home's profile file in one piece, where its reads read it; why not, or
// an empty text when it did.
std::string replaceWhole(const std::string& path, std::string_view bytes, unsigned mode) {
    const detail::FilePlace place = writePlace(path, false, std::nullopt);
    if (!place.ok())
        return place.refusal;
    // Where its reads take only a file that nobody else may write, only such a file is written
    // over, and it is written so.
    if (place.judgesTheFile) {
        if (std::string refused = detail::refusalOfWhatStandsAt(place); !refused.empty())
            return refused;
        mode &= ~static_cast<unsigned>(S_IWGRP | S_IWOTH);
    }
    if (std::string beyond = detail::beyondTheReadersBound(bytes.size(), readersBound(false));
        !beyond.empty())
        return "it " + beyond;
    if (!detail::replaceFileIn(place.folder.get(), place.name, bytes, mode))
        return std::strerror(errno);
    return {};
}

// Holds an exclusive flock on a lock file that, unlike the data file, is never replaced.
class FileLock {
public:
    // `name` in the held `folder`, without following a link there and without waiting on
    // whatever is found at the name; flock alone waits for the lock.
    FileLock(int folder, const std::string& name)
        : fd_(::openat(folder, name.c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                       newFileMode)) {
        if (fd_ < 0)
            return;
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

// No write bit at all (a read-only file, also for the superuser), or none that lets us write.
bool isReadOnlyForUs(const detail::FilePlace& place, const struct stat& info) {
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
           ::faccessat(place.folder.get(), place.name.c_str(), W_OK, AT_EACCESS) != 0;
}

// Read-modify-write under the lock, all in the held folder of `place`. `change` gives the new
// content, or nothing when the file stays as it is. A new file gets `newMode`; nothing is written
// that its readers, who take at most `maxBytes`, would refuse. False with `failure` saying why
// when the file was not written.
template <typename Change>
bool updateFile(const detail::FilePlace& place, std::size_t maxBytes, unsigned newMode,
                Change change, std::string& failure) {
    const int folder = place.folder.get();
    // Nothing, not even a lock file, is made beside what its readers refuse (a device a link
    // leads to, another user's file).
    failure = detail::refusalOfWhatStandsAt(place);
    if (!failure.empty())
        return false;
    const FileLock lock(folder, place.name + ".lock");
    if (!lock.held()) {
        failure = "cannot lock " + place.path + ".lock: " + std::strerror(errno);
        return false;
    }
    // A file that was missing may be created meanwhile by someone who does not take the lock
    // (a configuration copied from its template): then it is read again and changed after all.
    constexpr int attempts = 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        unsigned mode = newMode;
        std::string content;
        struct stat info {};
        const bool existed = ::fstatat(folder, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (existed) {
            // The rename would replace a file its owner made read-only; a write must fail
            // as it would on the file itself.
            if (isReadOnlyForUs(place, info)) {
                failure = place.path + " is read-only";
                return false;
            }
            mode = info.st_mode & 07777;
            TrustedDataRead bytes = detail::readAtPlace(place, maxBytes);
            if (!bytes.ok()) {
                failure = bytes.reason; // never replace a file we could not read
                return false;
            }
            content = std::move(bytes.bytes);
        } else if (errno != ENOENT) {
            failure = "cannot reach " + place.path + ": " + std::strerror(errno);
            return false;
        }
        const std::optional<std::string> changed = change(std::string_view(content));
        if (!changed)
            return true;
        if (std::string beyond = detail::beyondTheReadersBound(changed->size(), maxBytes);
            !beyond.empty()) {
            failure = "it " + beyond;
            return false;
        }
        const bool written = existed ? detail::replaceFileIn(folder, place.name, *changed, mode)
                                     : detail::createFileIn(folder, place.name, *changed, mode);
        if (written)
            return true;
        const int error = errno;
        // Made meanwhile: read again. Still nothing to read (a folder without hard links):
        // nothing can be lost by replacing it.
        if (!existed && ::fstatat(folder, place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        if (!existed && errno == ENOENT &&
            detail::replaceFileIn(folder, place.name, *changed, mode))
            return true;
        failure = std::strerror(existed ? error : errno);
        return false;
    }
    failure = place.path + " kept changing";
    return false;
}

} // namespace

struct ProfileText::Index {
    // Lower-cased section -> lower-cased key -> raw value, first section and first key winning.
    std::unordered_map<std::string, std::unordered_map<std::string, std::string>> values;
};

ProfileText::ProfileText(std::string content) : content_(std::move(content)) {}

const ProfileText::Index& ProfileText::index() const {
    if (index_)
        return *index_;
    auto index = std::make_shared<Index>();
    std::unordered_map<std::string, std::string>* section = nullptr;
    forEachLine(withoutByteOrderMark(content_), [&](const Line& line) {
        const ParsedLine parsed = parse(line.text);
        if (parsed.kind == LineKind::section) {
            // A later section of an existing name is not seen by readers.
            const auto [entry, isNew] = index->values.try_emplace(asciiLower(parsed.name));
            section = isNew ? &entry->second : nullptr;
        } else if (parsed.kind == LineKind::key && section) {
            section->try_emplace(asciiLower(parsed.name), parsed.rawValue);
        }
        return true;
    });
    index_ = std::move(index);
    return *index_;
}

void ProfileText::setContent(std::string content) {
    content_ = std::move(content);
    index_.reset();
    scanned_ = false;
    appendedSection_.clear();
    appendedKeys_.clear();
}

std::string ProfileText::valueAsRead(std::string_view value) {
    return std::string(withoutQuotes(storedValue(value)));
}

std::optional<ProfileText> ProfileText::load(const std::string& path) {
    TrustedDataRead bytes = readProfileBytes(path, false);
    if (!bytes.ok())
        return std::nullopt;
    return ProfileText(std::move(bytes.bytes));
}

std::optional<ProfileText> ProfileText::loadTrusted(const std::string& path,
                                                    std::string& passedOver) {
    TrustedDataRead read = readTrustedData(path, readersBound(true));
    passedOver = std::move(read.reason);
    if (!read.ok())
        return std::nullopt;
    return ProfileText(std::move(read.bytes));
}

std::optional<std::string> ProfileText::rawValue(std::string_view givenSection,
                                                 std::string_view givenKey) const {
    const std::string_view section = detail::trimBlanks(givenSection);
    const std::string_view key = detail::trimBlanks(givenKey);
    // One look-up is a scan; the index pays off from the second read of the same content.
    if (!index_ && !scanned_) {
        scanned_ = true;
        std::optional<std::string> found;
        forEachKeyOfSection(content_, section, [&](const ParsedLine& parsed) {
            if (!asciiEqualNoCase(parsed.name, key))
                return true;
            found = std::string(parsed.rawValue);
            return false;
        });
        return found;
    }
    const Index& found = index();
    const auto sectionEntry = found.values.find(asciiLower(section));
    if (sectionEntry == found.values.end())
        return std::nullopt;
    const auto keyEntry = sectionEntry->second.find(asciiLower(key));
    if (keyEntry == sectionEntry->second.end())
        return std::nullopt;
    return keyEntry->second;
}

std::string ProfileText::readString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
    const auto raw = rawValue(section, key);
    return std::string(raw ? withoutQuotes(*raw) : defaultValue);
}

int ProfileText::readInteger(std::string_view section, std::string_view key,
                             int defaultValue) const {
    return parseInt(readString(section, key)).value_or(defaultValue);
}

double ProfileText::readFloat(std::string_view section, std::string_view key,
                              double defaultValue) const {
    return parseFloat(readString(section, key)).value_or(defaultValue);
}

bool ProfileText::readBool(std::string_view section, std::string_view key,
                           bool defaultValue) const {
    const auto value = parseInt(readString(section, key));
    return value ? *value != 0 : defaultValue;
}

bool ProfileText::sectionExists(std::string_view givenSection) const {
    const std::string_view section = detail::trimBlanks(givenSection);
    bool found = false;
    forEachLine(withoutByteOrderMark(content_), [&](const Line& line) {
        const ParsedLine parsed = parse(line.text);
        found = parsed.kind == LineKind::section && asciiEqualNoCase(parsed.name, section);
        return !found;
    });
    return found;
}

bool ProfileText::valueExists(std::string_view section, std::string_view key) const {
    return rawValue(section, key).has_value();
}

std::vector<std::string> ProfileText::sections() const {
    std::vector<std::string> names;
    forEachLine(withoutByteOrderMark(content_), [&](const Line& line) {
        const ParsedLine parsed = parse(line.text);
        if (parsed.kind != LineKind::section)
            return true;
        for (const auto& name : names)
            if (asciiEqualNoCase(name, parsed.name))
                return true;
        names.emplace_back(parsed.name);
        return true;
    });
    return names;
}

std::vector<std::string> ProfileText::keys(std::string_view section) const {
    std::vector<std::string> names;
    forEachKeyOfSection(content_, section, [&](const ParsedLine& parsed) {
        for (const auto& name : names)
            if (asciiEqualNoCase(name, parsed.name))
                return true;
        names.emplace_back(parsed.name);
        return true;
    });
    return names;
}

std::vector<std::string> ProfileText::values(std::string_view section) const {
    std::vector<std::string> found;
    forEachKeyOfSection(content_, section, [&](const ParsedLine& parsed) {
        found.emplace_back(withoutQuotes(parsed.rawValue));
        return true;
    });
    return found;
}

std::vector<ProfileText::SectionLayout> ProfileText::layout() const {
    std::vector<SectionLayout> found;
    forEachLine(withoutByteOrderMark(content_), [&](const Line& line) {
        const ParsedLine parsed = parse(line.text);
        if (parsed.kind == LineKind::section) {
            found.push_back({std::string(parsed.name), {}, {}});
        } else if (parsed.kind == LineKind::key && !found.empty()) {
            found.back().keys.emplace_back(parsed.name);
            found.back().values.emplace_back(withoutQuotes(parsed.rawValue));
        }
        return true;
    });
    return found;
}

ProfileText::Damage ProfileText::damage() const {
    Damage damage;
    bool inSection = false;
    forEachLine(withoutByteOrderMark(content_), [&](const Line& line) {
        const ParsedLine parsed = parse(line.text);
        const bool blankOrComment =
            parsed.kind == LineKind::ignored &&
            (detail::trimBlanks(line.text).empty() || detail::trimBlanks(line.text).front() == ';');
        const bool controlCharacter = std::any_of(line.text.begin(), line.text.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return (byte < 0x20 && c != '\t') || byte == 0x7F;
        });
        inSection = inSection || parsed.kind == LineKind::section;
        if (controlCharacter || (parsed.kind == LineKind::ignored && !blankOrComment) ||
            (parsed.kind == LineKind::key && !inSection))
            ++damage.linesNoReaderTakes;
        damage.lastLineCut = line.ending.empty() && !line.text.empty();
        return true;
    });
    return damage;
}

bool ProfileText::writeString(std::string_view section, std::string_view key,
                              std::string_view value) {
    const std::string sectionName = nameOnOneLine(section);
    const std::string keyName = nameOnOneLine(key);
    const std::string valueText = storedValue(value);
    if (!isWritableKey(key))
        return false;
    std::string keyLine = keyName + "=" + valueText;
    if (!appendedSection_.empty() && asciiEqualNoCase(appendedSection_, sectionName)) {
        const std::string lowerKey = asciiLower(keyName);
        if (appendedKeys_.insert(lowerKey).second) {
            content_ += keyLine;
            content_ += crlf;
            index_.reset();
            scanned_ = false;
            return true;
        }
    }
    Document document(content_);
    auto& lines = document.lines();
    const auto span = document.findSection(sectionName);
    if (!span) {
        const std::string header = "[" + sectionName + "]";
        if (!lines.empty())
            document.terminateLine(lines.size() - 1);
        lines.push_back({header, crlf});
        lines.push_back({keyLine, crlf});
        setContent(document.render());
        appendedSection_ = sectionName;
        appendedKeys_.insert(asciiLower(keyName));
        return true;
    }
    const auto [header, end] = *span;
    std::size_t lastFilled = header;
    for (std::size_t i = header + 1; i < end; ++i) {
        const ParsedLine parsed = parse(lines[i].text);
        if (parsed.kind == LineKind::key && asciiEqualNoCase(parsed.name, keyName)) {
            keyLine = std::string(parsed.name) + "=" + valueText;
            lines[i].text = keyLine;
            setContent(document.render());
            return true;
        }
        if (!isBlank(lines[i]))
            lastFilled = i;
    }
    document.terminateLine(lastFilled);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(lastFilled + 1), {keyLine, crlf});
    setContent(document.render());
    return true;
}

bool ProfileText::writeInteger(std::string_view section, std::string_view key, int value) {
    return writeString(section, key, std::to_string(value));
}

bool ProfileText::writeFloat(std::string_view section, std::string_view key, double value) {
    return writeString(section, key, formatFloat(value));
}

bool ProfileText::writeBool(std::string_view section, std::string_view key, bool value) {
    return writeString(section, key, value ? "1" : "0");
}

bool ProfileText::eraseSection(std::string_view section) {
    return eraseSections({std::string(section)});
}

bool ProfileText::eraseSections(const std::vector<std::string>& sections) {
    std::unordered_set<std::string> erasing;
    for (const std::string& section : sections)
        erasing.insert(asciiLower(detail::trimBlanks(section)));
    Document document(content_);
    auto& lines = document.lines();
    std::vector<Line> kept;
    kept.reserve(lines.size());
    bool inErased = false;
    for (const Line& line : lines) {
        const ParsedLine parsed = parse(line.text);
        if (parsed.kind == LineKind::section)
            inErased = erasing.count(asciiLower(parsed.name)) != 0;
        if (!inErased)
            kept.push_back(line);
    }
    if (kept.size() == lines.size())
        return false;
    lines = std::move(kept);
    setContent(document.render());
    return true;
}

bool ProfileText::deleteKey(std::string_view section, std::string_view givenKey) {
    const std::string_view key = detail::trimBlanks(givenKey);
    Document document(content_);
    auto& lines = document.lines();
    const auto span = document.findSection(section);
    if (!span)
        return false;
    const auto first = lines.begin() + static_cast<std::ptrdiff_t>(span->first + 1);
    const auto last = lines.begin() + static_cast<std::ptrdiff_t>(span->second);
    const auto kept = std::remove_if(first, last, [&](const Line& line) {
        const ParsedLine parsed = parse(line.text);
        return parsed.kind == LineKind::key && asciiEqualNoCase(parsed.name, key);
    });
    if (kept == last)
        return false;
    lines.erase(kept, last);
    setContent(document.render());
    return true;
}

bool ProfileText::saveAs(const std::string& path, unsigned mode) const {
    const std::string failure = replaceWhole(path, content_, mode);
    if (failure.empty())
        return true;
    writeProcessLog("ERROR", path + " is not written: " + failure);
    return false;
}

ProfileFile::ProfileFile(std::string path) : path_(std::move(path)) {}

ProfileFile ProfileFile::outsideTheHome(std::string path, unsigned fileMode,
                                        std::optional<unsigned> folderMode) {
    ProfileFile file(std::move(path));
    file.outsideTheHome_ = true;
    file.newFileMode_ = fileMode & ~static_cast<unsigned>(S_IWGRP | S_IWOTH);
    file.folderMode_ = folderMode;
    return file;
}

std::optional<ProfileText> ProfileFile::read(std::string& unreadable) const {
    TrustedDataRead bytes = readProfileBytes(path_, outsideTheHome_);
    if (bytes.refusal == ReadRefusal::Missing)
        return ProfileText();
    if (!bytes.ok()) {
        unreadable = std::move(bytes.reason);
        return std::nullopt;
    }
    return ProfileText(std::move(bytes.bytes));
}

ProfileText ProfileFile::snapshot() const {
    std::string unreadable;
    return read(unreadable).value_or(ProfileText());
}

std::string ProfileFile::readString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
    return snapshot().readString(section, key, defaultValue);
}

int ProfileFile::readInteger(std::string_view section, std::string_view key,
                             int defaultValue) const {
    return snapshot().readInteger(section, key, defaultValue);
}

double ProfileFile::readFloat(std::string_view section, std::string_view key,
                              double defaultValue) const {
    return snapshot().readFloat(section, key, defaultValue);
}

bool ProfileFile::readBool(std::string_view section, std::string_view key,
                           bool defaultValue) const {
    return snapshot().readBool(section, key, defaultValue);
}

bool ProfileFile::sectionExists(std::string_view section) const {
    return snapshot().sectionExists(section);
}

bool ProfileFile::valueExists(std::string_view section, std::string_view key) const {
    return snapshot().valueExists(section, key);
}

std::vector<std::string> ProfileFile::sections() const {
    return snapshot().sections();
}

std::vector<std::string> ProfileFile::keys(std::string_view section) const {
    return snapshot().keys(section);
}

bool ProfileFile::writeString(std::string_view section, std::string_view key,
                              std::string_view value) {
    return isWritableKey(key) &&
           change([&](ProfileText& text) { return text.writeString(section, key, value); });
}

bool ProfileFile::writeInteger(std::string_view section, std::string_view key, int value) {
    return isWritableKey(key) &&
           change([&](ProfileText& text) { return text.writeInteger(section, key, value); });
}

bool ProfileFile::writeFloat(std::string_view section, std::string_view key, double value) {
    return isWritableKey(key) &&
           change([&](ProfileText& text) { return text.writeFloat(section, key, value); });
}

bool ProfileFile::writeBool(std::string_view section, std::string_view key, bool value) {
    return isWritableKey(key) &&
           change([&](ProfileText& text) { return text.writeBool(section, key, value); });
}

bool ProfileFile::eraseSection(std::string_view section) {
    return change([&](ProfileText& text) { return text.eraseSection(section); });
}

bool ProfileFile::deleteKey(std::string_view section, std::string_view key) {
    return change([&](ProfileText& text) { return text.deleteKey(section, key); });
}

bool ProfileFile::change(const std::function<bool(ProfileText&)>& edit) {
    failure_.clear();
    const detail::FilePlace place = writePlace(path_, outsideTheHome_, folderMode_);
    std::string failure = place.refusal;
    const bool written =
        place.ok() && updateFile(
                          place, readersBound(outsideTheHome_), newFileMode_,
                          [&](std::string_view content) -> std::optional<std::string> {
                              ProfileText text{std::string(content)};
                              if (!edit(text))
                                  return std::nullopt;
                              return text.content();
                          },
                          failure);
    if (!written) {
        failure_ = path_ + " is not written: " + failure;
        writeProcessLog("ERROR", failure_);
    }
    return written;
}

} // namespace cv::platform

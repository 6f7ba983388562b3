#pragma once

#include "cv/platform/export.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace cv::platform {

// The content of an INI file in memory, read and changed with the rules of ProfileFile below.
// For files that are written in one piece or read whole, such as transaction files.
class CV_EXPORT ProfileText {
public:
    ProfileText() = default;
    explicit ProfileText(std::string content);
    // Nothing when the file is missing or cannot be read.
    static std::optional<ProfileText> load(const std::string& path);
    // A settings or state file of at most 1 MiB, read only when no other user can have written
    // it (readTrustedData). Nothing when it is missing or was passed over; `passedOver` then
    // names it and says why, or is empty when it is missing.
    static std::optional<ProfileText> loadTrusted(const std::string& path, std::string& passedOver);

    const std::string& content() const { return content_; }

    // What a reader gets back for `value` once writeString has written it: line breaks become
    // blanks, then blanks and tabs at either end go, unless the writer had to keep them inside
    // a pair of quotes. Written again, the text read back reads the same.
    static std::string valueAsRead(std::string_view value);

    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue = {}) const;
    int readInteger(std::string_view section, std::string_view key, int defaultValue) const;
    double readFloat(std::string_view section, std::string_view key, double defaultValue) const;
    bool readBool(std::string_view section, std::string_view key, bool defaultValue) const;
    bool sectionExists(std::string_view section) const;
    bool valueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> sections() const;
    std::vector<std::string> keys(std::string_view section) const;
    // The values of every key line of the section, in file order (repeated keys included).
    std::vector<std::string> values(std::string_view section) const;
    // The content as it stands, where readers see only the first section of a name and the first
    // key in it: every section line in file order, a name repeated in any spelling included,
    // with the names of its key lines, a repeated key included, and their values as a reader
    // gets them.
    struct SectionLayout {
        std::string name;
        std::vector<std::string> keys;
        std::vector<std::string> values; // of each key line
    };
    std::vector<SectionLayout> layout() const;
    // Signs that the content was damaged rather than written by a writer of profile files:
    // lines no reader takes though they are neither blank nor a comment (no section or key, a
    // key before the first section, a control character in the line), and a last line without
    // its line end, as every writer ends a line.
    struct Damage {
        std::size_t linesNoReaderTakes = 0;
        bool lastLineCut = false;
        bool any() const { return linesNoReaderTakes > 0 || lastLineCut; }
    };
    Damage damage() const;

    // Return whether the content changed. A key that cannot be written so that it reads back
    // under its own name (empty, holding '=', starting with ';' or '[') changes nothing.
    bool writeString(std::string_view section, std::string_view key, std::string_view value);
    bool writeInteger(std::string_view section, std::string_view key, int value);
    bool writeFloat(std::string_view section, std::string_view key, double value);
    bool writeBool(std::string_view section, std::string_view key, bool value);
    bool eraseSection(std::string_view section);
    // Every section of any of these names, in one pass over the content.
    bool eraseSections(const std::vector<std::string>& sections);
    bool deleteKey(std::string_view section, std::string_view key);

    // Replaces or creates the file in one piece (see replaceFileAtomically), where ProfileFile
    // and load read it (a link at the name as ProfileFile says) and never beyond what they take;
    // a file not written is named with the reason in the process's log.
    bool saveAs(const std::string& path, unsigned mode = 0600) const;

private:
    struct Index;
    const Index& index() const;
    std::optional<std::string> rawValue(std::string_view section, std::string_view key) const;
    void setContent(std::string content);

    std::string content_;
    // First value of every key, built on the first read after a change: a file read key by
    // key (an order of thousands of lines) is parsed once, not once a key.
    mutable std::shared_ptr<const Index> index_;
    mutable bool scanned_ = false;
    // A section this object appended at the end, with the keys written to it since: further
    // new keys of it are appended without parsing the whole content again.
    std::string appendedSection_;
    std::unordered_set<std::string> appendedKeys_;
};

// An INI file with the semantics of the Windows private-profile functions. Texts are
// Windows-1252 bytes. Section and key names ignore ASCII case and are trimmed of blanks and
// tabs, those given by the caller as those of the file; a section name runs to the last ']'
// of its line; the first section of a name and the first key in it win; values come back without
// surrounding blanks and tabs and without one pair of enclosing quotes (" or '). Lines starting
// with ';' and lines that are neither a section header nor a key are ignored.
//
// Nothing is cached: every read reads the file and every write reaches it at once. A file is read
// only when it is a regular file of at most 16 MiB, and never waited on: anything else at its path
// reads as no file to the readers and fails every write. A link at its name stands for the file it
// leads to, for reads and writes alike, but only as a settings file of outside the home is taken
// (readTrustedData: where no other user can change it, and not a link again); a write then
// replaces that file and keeps the link. Several processes share such a file, so each write reads,
// changes and replaces the file atomically while holding an advisory lock on "<file>.lock"
// beside it, every step in its folder as held once found; no write makes the file larger than
// its readers take. Lines that a write does not change are kept byte for byte; new lines end with
// CRLF. A line ends at CR, LF or CR LF, as Windows' profile functions read it, so a lone CR
// inside a line starts the next one; CR and LF in a written section, key or value become blanks,
// so every value written reads back as it was stored. A new file is created readable by the
// owner only; an existing one keeps its mode. Writers return false on failure (failure() says
// why, and the process's log has it) and never throw; readers never write.
class CV_EXPORT ProfileFile {
public:
    // A file of the program's home.
    explicit ProfileFile(std::string path);
    // A settings or state file of outside the home (the registry's stores), read and written
    // only by the rule of readTrustedData: where no other user can have written it or put it,
    // at most mostTrustedDataBytes. A write creates the file with `fileMode` (never writable by
    // group or others), and with `folderMode` also the folders missing at the end of its way,
    // each in the folder before it; nothing is made on the way to a folder the rule refuses.
    static ProfileFile outsideTheHome(std::string path, unsigned fileMode,
                                      std::optional<unsigned> folderMode = std::nullopt);

    const std::string& path() const { return path_; }

    // The value, or `defaultValue` when the key is missing (an empty value is a value).
    std::string readString(std::string_view section, std::string_view key,
                           std::string_view defaultValue = {}) const;
    // The typed readers give the default also for an empty or malformed value.
    int readInteger(std::string_view section, std::string_view key, int defaultValue) const;
    // Decimal comma, as formatFloat writes it.
    double readFloat(std::string_view section, std::string_view key, double defaultValue) const;
    // Read as an integer; anything but 0 is true.
    bool readBool(std::string_view section, std::string_view key, bool defaultValue) const;

    bool writeString(std::string_view section, std::string_view key, std::string_view value);
    bool writeInteger(std::string_view section, std::string_view key, int value);
    bool writeFloat(std::string_view section, std::string_view key, double value);
    // "1" or "0".
    bool writeBool(std::string_view section, std::string_view key, bool value);

    bool sectionExists(std::string_view section) const;
    bool valueExists(std::string_view section, std::string_view key) const;
    // Section names in file order, each name once (as first spelled).
    std::vector<std::string> sections() const;
    // Key names of the section in file order, each name once.
    std::vector<std::string> keys(std::string_view section) const;

    // Removes every section of that name with all its lines.
    bool eraseSection(std::string_view section);
    // Removes the key from the section that reads see.
    bool deleteKey(std::string_view section, std::string_view key);

    // One read of the whole file, for a reader that wants many values of one moment. A missing
    // file reads as empty; nothing when the file is there but cannot be read, and `unreadable`
    // then names it and says why ("<path> is not a regular file", "is too large", ...).
    std::optional<ProfileText> read(std::string& unreadable) const;
    // As read, a file that cannot be read giving an empty text.
    ProfileText snapshot() const;

    // Several changes as one locked write: `edit` changes the text and answers whether it did
    // (the file is left alone when not). False when the file could not be read or replaced.
    bool change(const std::function<bool(ProfileText&)>& edit);

    // Why the last write failed ("<path> is not written: ..."); empty after one that did not.
    const std::string& failure() const { return failure_; }

private:
    std::string path_;
    bool outsideTheHome_ = false;
    unsigned newFileMode_ = 0600;
    std::optional<unsigned> folderMode_;
    std::string failure_;
};

} // namespace cv::platform

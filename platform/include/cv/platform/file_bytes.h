#pragma once

#include "cv/platform/export.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace cv::platform {

// The whole content of a file; nothing when it cannot be opened or read.
CV_EXPORT std::optional<std::string> readFileBytes(const std::string& path);

// Why a file that another process hands over was not read.
enum class ReadRefusal {
    None,
    Missing,    // no such file
    Link,       // a symbolic link: it would read whatever it points to
    NotRegular, // a FIFO, device, socket or folder: it could block or never end
    TooLarge,   // more than the reader's bound
    Unreadable, // anything else (permissions, I/O error)
    // Another user may have written it or may put another in its place: its owner, its mode,
    // its folder or one on the way to it (readTrustedData)
    OthersMayWrite,
};
struct RegularFileRead {
    std::string bytes;
    ReadRefusal refusal = ReadRefusal::None;
    bool ok() const { return refusal == ReadRefusal::None; }
};
// Reads a regular file of at most `maxBytes` without following a link at its name and without
// ever blocking on it; anything else is refused with its reason.
CV_EXPORT RegularFileRead readRegularFile(const std::string& path, std::size_t maxBytes);
// "is a link", "is not a regular file", ... for log lines and answers.
CV_EXPORT std::string describeRefusal(ReadRefusal refusal);

// A settings or state file as readTrustedData found it. `reason`, for a file passed over, names
// it (or the folder or link on the way) and says why; it is empty when the file was read or is
// missing (also where a folder on the way fails the rule: only an entry that stands there is
// passed over).
struct TrustedDataRead {
    std::string bytes;
    ReadRefusal refusal = ReadRefusal::None;
    std::string reason;
    bool ok() const { return refusal == ReadRefusal::None; }
};
// The most a settings or state file of outside the home holds, for its readers and its writers
// alike: far beyond any settings file a person writes.
inline constexpr std::size_t mostTrustedDataBytes = 1 << 20;

// The one way a settings or state file is read: only when no other user can have written it or
// put it where it is. Its folder must pass the rule of appendToFile (every folder from "/" down
// beyond others' reach, the file's own folder even when it is sticky, as /tmp is: there anyone
// could have put the file first; every link on the way root's or this user's); the file must be
// a regular file of at most `maxBytes`, not a link, that belongs to root or to this user and
// that neither its group nor others may write.
CV_EXPORT TrustedDataRead readTrustedData(const std::string& path, std::size_t maxBytes);
// Replaces or creates a settings or state file as replaceFileAtomically does, but only in a
// folder that passes the rule of readTrustedData (written through that folder, held once it
// passed), never beyond mostTrustedDataBytes, and never writable by its group or others, so that
// it reads back. False when anything fails; when the folder or the size was refused, `refusal`
// (when given) says why and the process's log has it, otherwise it is left empty.
CV_EXPORT bool replaceTrustedData(const std::string& path, std::string_view bytes, unsigned mode,
                                  std::string* refusal = nullptr);

// Replaces or creates `path` so that a reader sees the old content or the new one, never a
// mixture: a temporary file in the same folder is written with `mode`, flushed to the disk
// and renamed over `path` (a link at `path` is replaced, not followed). The folder is opened
// once and each step goes through it. False when anything fails; `path` is then unchanged.
CV_EXPORT bool replaceFileAtomically(const std::string& path, std::string_view bytes,
                                     unsigned mode);

// Like replaceFileAtomically, but only while `path` does not exist: a file that appears in
// the meantime is left alone and the result is false.
CV_EXPORT bool createFileAtomically(const std::string& path, std::string_view bytes, unsigned mode);

// Appends `bytes` to `path`, made with `mode` when missing, through one descriptor opened for
// appending, so that what other writers append never lands inside it; with `flush` the bytes
// are on the disk before the answer. Like readRegularFile it never follows a link at `path`,
// never waits on it and writes only into a regular file; and only into a folder that nobody but
// its owner (this user or root) may write. False when anything fails; when the file or its
// folder was refused, `refusal` (when given) says why ("is a link", "the folder ... may be
// written by others than its owner"), otherwise it is left empty.
CV_EXPORT bool appendToFile(const std::string& path, std::string_view bytes, unsigned mode,
                            bool flush, std::string* refusal = nullptr);

// A folder that files are appended to again and again (a log's), by the rules of appendToFile.
// The way from "/" is checked once and the folder reached is held open; each append opens its
// file in the held folder, so nothing swapped on the way afterwards can lead the bytes elsewhere.
// Each append still makes sure that the path leads to the held folder and that the folder itself
// is beyond others' reach, and walks the way again when either fails; an open in the folder that
// fails lets the next append walk it again.
class CV_EXPORT AppendFolder {
public:
    explicit AppendFolder(std::string path);
    ~AppendFolder();
    AppendFolder(AppendFolder&&) noexcept;
    AppendFolder& operator=(AppendFolder&&) noexcept;

    // Appends `bytes` to the file `name` of the folder, as appendToFile does.
    bool append(const std::string& name, std::string_view bytes, unsigned mode, bool flush,
                std::string* refusal = nullptr);

private:
    struct Held;
    // The folder the path leads to, held, when it passes the rule; else null with the refusal.
    std::unique_ptr<Held> reach(std::string* refusal) const;
    bool stillLeadsToTheHeldFolder() const;

    std::string path_;
    std::unique_ptr<Held> held_;
};

// Whether `name` is the temporary file that an interrupted write of a file named with
// `suffix` at its end (compared ignoring ASCII case) left behind: that name, '.' and six
// letters or digits.
CV_EXPORT bool isLeftoverTemporary(std::string_view name, std::string_view suffix);

} // namespace cv::platform

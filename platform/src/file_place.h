#pragma once

// Where a file is read and written: the folder that holds it, held open, and its name there.
// Once a place is found, every step of a read or a write goes through the held folder
// (openat, mkdirat, linkat, renameat), never through the path again, so nothing renamed or
// swapped on the way afterwards leads the bytes elsewhere.

#include "cv/platform/file_bytes.h"

#include "unique_fd.h"

#include <optional>
#include <string>
#include <string_view>

namespace cv::platform::detail {

struct FilePlace {
    UniqueFd folder;  // O_PATH; none when there is no place
    std::string name; // the file's name in the folder
    std::string path; // the file, as texts name it
    // A settings or state file's place (settingsFilePlace): the file itself must also belong to
    // root or this user and be writable by nobody else.
    bool judgesTheFile = false;
    std::string refusal; // why there is no place: what the rule refused (named), or the failure
    int error = 0;       // the system's error where the way led nowhere; 0 for a refusal
    bool ok() const { return folder.valid(); }
};

// The place of a settings or state file by the rule of readTrustedData: its folder reached from
// "/" through folders and links that nobody else may change, the folder itself closed to others
// even where it is root's and sticky. With `makeMode`, folders missing at the end of that way are
// made with the mode, each in the folder held before it and judged as it is made; nothing is
// made on the way to a folder the rule refuses.
FilePlace settingsFilePlace(const std::string& path, std::optional<unsigned> makeMode = {});

// The place of `path` as the path names it (links in its folders followed), with no rule.
FilePlace plainPlace(const std::string& path);

// The file at its place: a regular file of at most `maxBytes`, never through a link at its
// name, never waiting on it; at a settings file's place also only one no other user may write.
// A missing file is ReadRefusal::Missing with no reason; any other refusal is named.
TrustedDataRead readAtPlace(const FilePlace& place, std::size_t maxBytes);

// Why what stands at the place's name may not be written over: what its readers would refuse
// there (a link, no regular file, at a settings file's place a file another user may change) is
// left as it stands. Empty when nothing stands there, or what does may be written over.
std::string refusalOfWhatStandsAt(const FilePlace& place);

// Why a file of `size` bytes may not be written where its readers take at most `maxBytes`
// ("would hold ... bytes, more than the ... its readers take"); empty when it may.
std::string beyondTheReadersBound(std::size_t size, std::size_t maxBytes);

// replaceFileAtomically and createFileAtomically in a held folder.
bool replaceFileIn(int folder, const std::string& name, std::string_view bytes, unsigned mode);
bool createFileIn(int folder, const std::string& name, std::string_view bytes, unsigned mode);

} // namespace cv::platform::detail

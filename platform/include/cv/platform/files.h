#pragma once

#include "cv/platform/export.h"

#include <QDateTime>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cv::platform {

// Folders are given with or without a trailing '/'; names are plain file names.

// The entry of `folder` whose name equals `name` ignoring ASCII case (the first one in
// directory order when several do); its full path, or nothing.
CV_EXPORT std::optional<std::string> findEntryIgnoringCase(const std::string& folder,
                                                           const std::string& name);
// The same, taking only an entry whose full path `accept` answers true for.
CV_EXPORT std::optional<std::string>
findEntryIgnoringCase(const std::string& folder, const std::string& name,
                      const std::function<bool(const std::string&)>& accept);

struct FolderEntry {
    std::string name;
    bool isDirectory = false;
};

// The entries of `folder` (files and folders, without "." and "..") whose names end with
// `suffix` ignoring ASCII case, in directory order. An empty suffix lists everything.
CV_EXPORT std::vector<FolderEntry> listEntries(const std::string& folder,
                                               const std::string& suffix);

// Local modification time; nothing when it cannot be read.
CV_EXPORT std::optional<QDateTime> modificationTime(const std::string& path);

// True for an existing entry that is not a folder (links are followed).
CV_EXPORT bool fileExists(const std::string& path);
CV_EXPORT bool removeFile(const std::string& path);

// Creates a folder with all its missing parents (mode 0700 unless given); true when it exists.
CV_EXPORT bool makeFolders(const std::string& path, unsigned mode = 0700);

// The folder part of a path, with its trailing '/'; "./" when the path has no folder.
CV_EXPORT std::string folderOf(const std::string& path);

// `folder` with exactly one trailing '/'; an empty folder is the current one, "./".
CV_EXPORT std::string withTrailingSlash(const std::string& folder);

// The absolute path without links, "." or ".."; nothing (errno set) when it cannot be resolved.
CV_EXPORT std::optional<std::string> resolvedPath(const std::string& path);

// `folder` resolved as above, else as given; with its trailing '/'.
CV_EXPORT std::string resolvedFolder(const std::string& folder);

// The process's current folder, without a trailing '/'; "." when it cannot be read.
CV_EXPORT std::string currentFolder();

} // namespace cv::platform

#include "cv/platform/trusted_file.h"

#include "cv/platform/files.h"

#include "owner_rule.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace cv::platform {

namespace {

// Why an entry is not safe from others' hands, or an empty text.
std::string guardReason(const std::string& path, const char* what) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return std::string("cannot read ") + what + " " + path + ": " + std::strerror(errno);
    return detail::othersMayChange(info, what, path);
}

std::string kindReason(const std::string& resolved, CodeKind kind) {
    struct stat info {};
    if (stat(resolved.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return resolved + " is not a regular file";
    if (kind == CodeKind::Program && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0)
        return resolved + " is not executable";
    return {};
}

} // namespace

std::string untrustedCodeReason(const std::string& path, CodeKind kind) {
    const auto resolved = resolvedPath(path);
    if (!resolved)
        return "cannot reach " + path + ": " + std::strerror(errno);
    if (std::string reason = kindReason(*resolved, kind); !reason.empty())
        return reason;
    for (const std::string& folder : {folderOf(path), folderOf(*resolved)}) {
        if (std::string reason = guardReason(folder, "its folder"); !reason.empty())
            return reason;
    }
    return guardReason(*resolved, "the file");
}

} // namespace cv::platform

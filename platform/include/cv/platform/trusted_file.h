#pragma once

#include "cv/platform/export.h"

#include <string>

namespace cv::platform {

// The one rule for code this process loads or starts: only a file that nobody but its owner can
// change, reached only through folders and links that nobody else can change either.
// - Every folder from "/" down to the file must belong to root or to this process's user, and
//   neither its group nor others may write it, unless it is root's and sticky (as /tmp is:
//   others may add entries there but not touch ours).
// - Every link on the way must belong to root or to this user; its target is reached the same
//   way, from "/" or from the link's folder.
// - The file must belong to root or to this user, and neither its group nor others may write
//   it. A program must be a regular file with an execute bit; a library a regular file.
// - What comes with it passes the same rule: a script's interpreter (named by a full path), an
//   ELF program's interpreter, and the libraries that the loader finds through the file's own
//   search path (RPATH/RUNPATH with $ORIGIN: the home's libraries beside it), and theirs in
//   turn. In each folder of that search path the loader first tries subfolders that it names
//   itself (glibc-hwcaps/x86-64-v3, tls, x86_64 ...): every copy of a library found in them or
//   in the folder must pass, and each of these places without one must not let others add it:
//   the folder where a missing entry on the way would be made, or where a file stands in place
//   of a folder, must be closed to others, and such a file must belong to root or to this user.
//   The file must be readable, and name no more than any real file does, so that this can be
//   told. Libraries of the system's folders are root's and not followed.
enum class CodeKind { Library, Program };

// A file that passed the rule, held open (O_PATH, close-on-exec), so that what was checked is
// what is used; or why it did not pass.
class CV_EXPORT TrustedCode {
public:
    TrustedCode(int fd, std::string refusal, int error) noexcept;
    TrustedCode(TrustedCode&& other) noexcept;
    TrustedCode& operator=(TrustedCode&& other) noexcept;
    TrustedCode(const TrustedCode&) = delete;
    TrustedCode& operator=(const TrustedCode&) = delete;
    ~TrustedCode();

    bool ok() const { return fd_ >= 0; }
    // The open file; -1 when it did not pass.
    int descriptor() const { return fd_; }
    // Hands the descriptor over to the caller, who then closes it.
    int release();
    // Why the file did not pass; empty when it did.
    const std::string& refusal() const { return refusal_; }
    // The system's error when the path led to no file (ENOENT, ENOTDIR, ELOOP ...); 0 when the
    // file was reached and refused by the rule, or passed.
    int error() const { return error_; }

private:
    int fd_;
    std::string refusal_;
    int error_;
};

// Opens the file at `path` (taken from the current folder when relative) to be loaded (Library)
// or started (Program) if it passes the rule. A refusal is also written in the process's log
// (process_log.h).
CV_EXPORT TrustedCode openTrustedCode(const std::string& path, CodeKind kind);

// Why `path` must not be loaded (Library) or started (Program), or an empty text when it may be.
CV_EXPORT std::string untrustedCodeReason(const std::string& path, CodeKind kind);

} // namespace cv::platform

#pragma once

// What comes with a program or library when it is started or loaded: the interpreter named on a
// script's first line, the program interpreter of an ELF program, and the libraries that the
// loader finds through the search path of the file itself (RPATH/RUNPATH, $ORIGIN), in each
// folder of it and in the subfolders the loader tries there first. The system's own folders are
// root's and the loader's default; they are not searched here.

#include "owner_rule.h"

#include "cv/platform/trusted_file.h"

#include <set>
#include <string>

namespace cv::platform::detail {

// What one check has already followed: code that brings code may bring itself again, and the
// places the loader searches for one library hold the others too.
struct CodeVisit {
    std::set<std::string> checked; // paths checked already
    WalkedFolders walked;          // each folder on the way to them looked at once
    std::size_t placesLooked = 0;  // places where the loader looks for a library, so far
    int depth = 0;                 // scripts and libraries entered on the way
    // The loader that searches for the libraries: the program interpreter of the program
    // checked, else (empty) this process's own.
    std::string loader;
};

// Opens the file at `path` if it and everything it brings pass the rule (openTrustedCode).
TrustedCode openTrustedCodeAt(const std::string& path, CodeKind kind, CodeVisit& visit);

// The same for the entry `reached` at `path` by reachThroughTrustedFolders.
TrustedCode openReachedCode(ReachedEntry reached, const std::string& path, CodeKind kind,
                            CodeVisit& visit);

// Why what the code held open by `fd` (O_PATH) brings must not run, or an empty text. `path`
// names the file as the loader will know it: the folder of a library's given path and of a
// program's resolved path is what $ORIGIN stands for.
std::string refusalOfWhatCodeBrings(int fd, const std::string& path, CodeKind kind,
                                    CodeVisit& visit);

// Whether the file held open by `fd` starts with "#!": the kernel then starts the interpreter
// named there. False when it cannot be read.
bool startsWithInterpreterLine(int fd);

} // namespace cv::platform::detail

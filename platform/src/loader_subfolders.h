#pragma once

// The subfolders that the loader looks into inside each folder of a library search path before
// the folder itself: glibc's "glibc-hwcaps/x86-64-v3" and, before glibc 2.37, "tls", the
// platform ("haswell"), the hardware capabilities ("x86_64") and their combinations. Which
// ones, and in which order, depends on the glibc, the processor and the loader's tunables, so
// the loader itself is asked: told to look for a library in a folder that cannot exist, with
// LD_DEBUG=libs, it prints the folders it would search there. The loader's library-info query
// (dlinfo RTLD_DI_SERINFO) names only the folders themselves, not these subfolders.

#include <string>
#include <vector>

namespace cv::platform::detail {

struct LoaderSubfolders {
    // In the loader's order, each relative to a search folder ("glibc-hwcaps/x86-64-v3",
    // "tls/x86_64"), ending with "" for the search folder itself; empty when the loader did
    // not tell.
    std::vector<std::string> subfolders;
    std::string failure; // why the loader did not tell
};

// What the loader at `loader` (a program interpreter that passed the rule) searches, for code
// loaded with this process's environment. Each loader is asked once a process.
LoaderSubfolders subfoldersTheLoaderSearches(const std::string& loader);

// The program interpreter of this process, which loads its libraries; empty for a program
// linked statically.
const std::string& loaderOfThisProcess();

} // namespace cv::platform::detail

// regsvr32 [/u] [/s] <component file>
// Calls the component's DllRegisterServer (DllUnregisterServer with /u). Without /s the outcome
// is printed. Exit codes as the system tool's: 0 done, 1 bad command line, 3 the file did not
// load, 4 the entry point is missing, 5 the call failed.
#include "registration_tool.h"

#include "cv/platform/command_line.h"

#include "cv/platform/library.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

// The codes follow the system tool's; the loop and the usage check return BadCommandLine.
enum ExitCode { Done = 0, BadCommandLine = 1, LoadFailed = 3, NoEntryPoint = 4, CallFailed = 5 };

using RegistrationEntry = int (*)();

} // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    bool silent = false;
    std::optional<std::string> file;
    // Only /u and /s are known. Any other switch, or a second file, returns 1. That message is
    // printed even with /s, since silent is not checked there and may not be set yet.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (cv::platform::switchIs(argument, "u")) {
            unregister = true;
        } else if (cv::platform::switchIs(argument, "s")) {
            silent = true;
        } else if (cv::platform::isSwitchArgument(argument) || file) {
            std::fprintf(stderr, "regsvr32: unrecognized parameter \"%s\"\n", argument.c_str());
            return BadCommandLine;
        } else {
            file = argument;
        }
    }
    // The usage line is printed even under /s.
    if (!file) {
        std::fprintf(stderr, "Usage: regsvr32 [/u] [/s] dllname\n");
        return BadCommandLine;
    }

    const cv::registration::ComponentFile component(*file);
    // Messages name the file as typed, not the absolute path ComponentFile loaded.
    if (!component.handle()) {
        if (!silent)
            std::fprintf(stderr, "The module \"%s\" failed to load.\n%s\n", file->c_str(),
                         component.error().c_str());
        return LoadFailed;
    }
    const char* entryName = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    // The symbol is called as a function with no arguments returning int; a null result means the
    // export is missing.
    const auto entry = reinterpret_cast<RegistrationEntry>(
        cv::platform::findSymbol(component.handle(), entryName));
    if (!entry) {
        if (!silent)
            std::fprintf(stderr,
                         "The module \"%s\" was loaded but the entry-point %s was not found.\n",
                         file->c_str(), entryName);
        return NoEntryPoint;
    }
    // Installed only after the entry point is found, so only errors logged during its call are
    // forwarded.
    const cv::registration::ErrorsOnStandardError errors("regsvr32: ", silent);
    const int result = entry();
    // Any nonzero result is a failure, printed as eight hex digits: -1 shows as 0xFFFFFFFF.
    if (result != 0) {
        if (!silent)
            std::fprintf(stderr,
                         "The module \"%s\" was loaded but the call to %s failed with error code "
                         "0x%08X.\n",
                         file->c_str(), entryName, static_cast<unsigned>(result));
        return CallFailed;
    }
    // Success goes to standard output; failures go to standard error.
    if (!silent)
        std::printf("%s in %s succeeded.\n", entryName, file->c_str());
    return Done;
}

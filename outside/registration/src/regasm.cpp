// RegAsm <assembly file> [/codebase] [/u | /unregister] [/silent] [/nologo] [/verbose]
// Registers the classes the component describes as assembly classes, with a code base on
// request; /u removes them. Exit code 0 when done, 100 on an error (as the framework's tool).
#include "registration_tool.h"

#include "cv/platform/command_line.h"

#include "cv/platform/component.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

// Exit codes: 0 when the work finished, 100 for every failure, command-line ones included.
constexpr int kDone = 0;
constexpr int kError = 100;

// Uses the same prefix as the error scope below and returns kError, so each failure is a single
// "return fail(...)"; /silent hides the text but not the code.
int fail(bool silent, const std::string& text) {
    if (!silent)
        std::fprintf(stderr, "RegAsm : error RA0000 : %s\n", text.c_str());
    return kError;
}

} // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    bool codeBase = false;
    bool silent = false;
    std::optional<std::string> file;
    // Arguments are read left to right, so "RegAsm /x /silent" still prints its error because
    // silent is not yet set. Any unknown switch, or a second file name, is an error.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        using cv::platform::switchIs;
        if (switchIs(argument, "u") || switchIs(argument, "unregister"))
            unregister = true;
        else if (switchIs(argument, "codebase"))
            codeBase = true;
        else if (switchIs(argument, "silent") || switchIs(argument, "s"))
            silent = true;
        else if (switchIs(argument, "nologo") || switchIs(argument, "verbose"))
            continue;
        else if (cv::platform::isSwitchArgument(argument) || file)
            return fail(silent, "Unrecognized command-line option: '" + argument + "'");
        else
            file = argument;
    }
    if (!file)
        return fail(silent, "No input file has been specified");

    // The library stays loaded until main returns, which covers registration.
    const cv::registration::ComponentFile component(*file);
    if (!component.handle())
        return fail(silent, "Unable to locate input assembly '" + *file +
                                "' or one of its dependencies. " + component.error());
    // An empty class list is reported as "not a valid .NET assembly".
    const auto classes = cv::platform::componentClassesOf(component.handle());
    if (classes.empty())
        return fail(silent, "Failed to load '" + component.path() +
                                "' because it is not a valid .NET assembly");
    // Lives until main returns, so errors logged while registering are printed once each, with the
    // RA0000 prefix.
    const cv::registration::ErrorsOnStandardError errors("RegAsm : error RA0000 : ", silent);
    // Unregistering needs only the classes; registering also takes the absolute path and the
    // /codebase flag.
    const bool done = unregister
                          ? cv::platform::unregisterAssembly(classes)
                          : cv::platform::registerAssembly(component.path(), classes, codeBase);
    // Every false result gets the same registry and credentials message.
    if (!done)
        return fail(silent, "An error occurred while writing the registration information to the "
                            "registry. You must have administrative credentials to perform this "
                            "task.");
    if (!silent)
        std::printf(unregister ? "Types un-registered successfully\n"
                               : "Types registered successfully\n");
    return kDone;
}

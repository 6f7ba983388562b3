/*
 * Finds the home folder and names a record's transaction type for logs. The home is the folder of
 * an already loaded CV_Server.so or CV_Master.so, else the configured setting, else the program's
 * folder. The setting is read from the environment, then the current user's registry, then the
 * machine's.
 */
#include "cv/home.h"

#include "cv/platform/files.h"
#include "cv/platform/library.h"
#include "cv/platform/registry.h"

#include <cstdlib>

namespace cv {

std::string GetCorvaneHome() {
    for (const char* module : {"CV_Server.so", "CV_Master.so"}) {
        if (auto path = platform::loadedModulePath(module))
            return platform::folderOf(*path);
    }
    if (const std::string home = HomeOfCorvaneSetting(); !home.empty())
        return platform::withTrailingSlash(home);
    return platform::folderOf(platform::programPath());
}

std::string HomeOfCorvaneSetting() {
    // A variable that is set but empty counts as unset.
    if (const char* variable = std::getenv(HomeOfCorvaneName); variable && *variable)
        return variable;
    const std::pair<platform::RegistryRoot, const char*> places[] = {
        {platform::RegistryRoot::CurrentUser, UserEnvironmentKey},
        {platform::RegistryRoot::LocalMachine, MachineEnvironmentKey}};
    for (const auto& [root, key] : places) {
        const auto value = platform::Registry(root).readString(key, HomeOfCorvaneName);
        if (value && !value->empty())
            return *value;
    }
    return {};
}

std::string TransactionTypeText(const TBasePayment& payment) {
    // A record that is not a payment is a refund, whatever its reversal bit says.
    if (!payment.IsPayment())
        return "REFUND";
    return payment.GetResponseIsReversal() ? "REVERSAL" : "PAYMENT";
}

} // namespace cv

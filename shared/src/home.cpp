#include "cv/home.h"

#include "cv/platform/files.h"
#include "cv/platform/library.h"

#include <cstdlib>

namespace cv {

std::string GetCorvaneHome() {
    for (const char* module : {"CV_Server.so", "CV_Master.so"}) {
        if (auto path = platform::loadedModulePath(module))
            return platform::folderOf(*path);
    }
    const char* variable = std::getenv("HomeOfCorvane");
    if (variable && *variable)
        return platform::withTrailingSlash(variable);
    return platform::folderOf(platform::programPath());
}

std::string TransactionTypeText(const TBasePayment& payment) {
    if (!payment.IsPayment())
        return "REFUND";
    return payment.GetResponseIsReversal() ? "REVERSAL" : "PAYMENT";
}

} // namespace cv

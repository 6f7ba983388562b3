#include "cv/config/master_config.h"

#include "cv/platform/file_bytes.h"

#include <sys/stat.h>

namespace cv::config {

namespace {

constexpr int logDaysDeleteDefault = 14;
constexpr int useMaxComPortDefault = 15;
constexpr unsigned configFileMode = 0600;

} // namespace

std::string multiPaymentSection(int slot) {
    return "MP_" + std::to_string(slot);
}

MasterConfig MasterConfig::inFolder(const std::string& homeFolder) {
    std::string path = homeFolder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += configFileName;
    return MasterConfig(std::move(path));
}

MasterConfig::MasterConfig(std::string configFilePath) : profile_(std::move(configFilePath)) {}

std::string MasterConfig::templatePath() const {
    const std::string& path = filePath();
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? path.substr(0, dot) : path) + ".default";
}

bool MasterConfig::createFromTemplateIfMissing() const {
    struct stat info {};
    if (::lstat(filePath().c_str(), &info) == 0)
        return false;
    const auto bytes = cv::platform::readFileBytes(templatePath());
    if (!bytes)
        return false;
    return cv::platform::createFileAtomically(filePath(), *bytes, configFileMode);
}

bool MasterConfig::stopAndShowErrorMessage() {
    if (profile_.readString(sections::master, keys::stopAndShowErrorMessage).empty()) {
        profile_.writeString(sections::master, keys::stopAndShowErrorMessage, "1");
        return true;
    }
    return profile_.readBool(sections::master, keys::stopAndShowErrorMessage, false);
}

int MasterConfig::logDaysDelete() {
    const int days = profile_.readInteger(sections::master, keys::logDaysDelete, -1);
    if (days > 1)
        return days;
    profile_.writeInteger(sections::master, keys::logDaysDelete, logDaysDeleteDefault);
    return logDaysDeleteDefault;
}

int MasterConfig::useMaxComPort() {
    const int port = profile_.readInteger(sections::master, keys::useMaxComPort, 0);
    if (port > 0)
        return port;
    profile_.writeInteger(sections::master, keys::useMaxComPort, useMaxComPortDefault);
    return useMaxComPortDefault;
}

bool MasterConfig::isMultiPayment() const {
    return profile_.readBool(sections::master, keys::isMultiPayment, false);
}

bool MasterConfig::setMultiPayment(bool on) {
    return profile_.writeBool(sections::master, keys::isMultiPayment, on);
}

int MasterConfig::masterSolutionIndex() const {
    return profile_.readInteger(sections::master, keys::paymentSolutionIndex, -1);
}

bool MasterConfig::setMasterSolutionIndex(int solutionIndex) {
    return profile_.writeInteger(sections::master, keys::paymentSolutionIndex, solutionIndex);
}

int MasterConfig::slotSolutionIndex(int slot) const {
    return profile_.readInteger(multiPaymentSection(slot), keys::paymentSolutionIndex, 0);
}

bool MasterConfig::setSlotSolutionIndex(int slot, int solutionIndex) {
    return profile_.writeInteger(multiPaymentSection(slot), keys::paymentSolutionIndex,
                                 solutionIndex);
}

std::vector<std::string> MasterConfig::solutionSections() const {
    std::vector<std::string> names;
    for (auto& name : profile_.sections())
        if (name.starts_with(sections::solutionPrefix))
            names.push_back(std::move(name));
    return names;
}

} // namespace cv::config

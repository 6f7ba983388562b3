/*
 * Wraps the language library's exports for this module: ResourceText turns the length-prefixed
 * buffer that RWResStr fills into a string, and DetectLanguage sets the module's own language
 * code, which CurrentLanguage returns. The code comes from the language text when it is short,
 * else from a marker file's extension, else it is "SE".
 */
#include "cv/language_binding.h"

#include "cv/platform/file_pattern.h"
#include "cv/platform/files.h"
#include "cv/platform/library.h"

#include <algorithm>

namespace cv {

namespace {

// Empty until DetectLanguage runs; each later call sets it anew.
std::string currentLanguage;

std::string upperAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
    return text;
}

// The extension as the system takes it: from the last '.', every '.' removed, upper-cased.
std::string markerCode(const std::string& fileName) {
    // For "sprak.dk" the extension ".dk" loses its dot and becomes "DK"; a name without a dot
    // gives an empty code.
    const auto dot = fileName.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : fileName.substr(dot);
    std::erase(extension, '.');
    return upperAscii(extension);
}

} // namespace

std::string ResourceText(int number) {
    unsigned char result[256] = {};
    RWResStr(result, number);
    // Byte 0 holds the length and the text follows, so at most 255 bytes are taken and the read
    // stays inside the buffer.
    return std::string(reinterpret_cast<const char*>(result + 1), result[0]);
}

int DoMessageDlgOnTop(const std::string& text, int dialogType, int buttons) {
    return MessageDlgOnTop(text.empty() ? nullptr : text.c_str(), dialogType, buttons);
}

const std::string& CurrentLanguage() {
    return currentLanguage;
}

bool DetectLanguage() {
    return DetectLanguage([] { return ResourceText(kLanguageCodeText); },
                          cv::platform::folderOf(cv::platform::programPath()));
}

bool DetectLanguage(const std::function<std::string()>& languageText,
                    const std::string& programFolder) {
    const std::string text = languageText();
    // Set first, so every path that finds no code ends at "SE".
    currentLanguage = "SE";
    // Any text of four characters or fewer, the empty one included, is taken as the code.
    if (text.size() <= 4) {
        currentLanguage = text;
        return text != "SE";
    }
    for (const std::string& marker : platform::filesMatching(programFolder, "SPRAK.???")) {
        const std::string code = markerCode(marker);
        if (!code.empty()) {
            currentLanguage = code;
            return true;
        }
    }
    return false;
}

} // namespace cv

// CV_Language: texts by number in Swedish or English, and the on-top message box. The language
// follows a marker file "SPRAK.<code>" beside the running program: EN is English, any other
// code (or none) Swedish.
#include "cv/platform/export.h"
#include "cv/platform/file_pattern.h"
#include "cv/platform/files.h"
#include "cv/platform/library.h"
#include "cv/platform/message_box.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

struct TranslatedText {
    int number;
    const char* swedish; // Windows-1252
    const char* english;
};

// One row a text number; dialogs add the rows they use.
constexpr TranslatedText kTexts[] = {
    {2222, "SE", "EN"}, // the language code
    // The payment dialog of the terminal plug-ins.
    {1, "Betalning", "Payment"},
    {2, "Vill du avbryta betalningen?", "Do you want to cancel the payment?"},
    {3,
     "V\xE4nlig godk\xE4nn nedanst\xE5"
     "ende belopp",
     "Please approve the amount below"},
    {4, "&Avbryt", "&Cancel"},
    {5, "&Godk\xE4nn", "&Approve"},
    {10, "Avbryter, v\xE4nta...", "Cancelling, please wait..."},
    {12, "Ansluter till terminalen...", "Connecting to the terminal..."},
    {14, "Dagsavslut startat", "Settlement started"},
    {20, "Avbruten", "Cancelled"},
    {30, "Felaktigt belopp", "Invalid amount"},
    {31, "Beloppet \xE4r negativt.", "The amount is negative."},
    {32, "Vill du g\xF6ra en retur?", "Do you want to make a refund?"},
    {34, "Nej", "No"},
    {35, "Ja", "Yes"},
    {36, "V\xE4lj ett alternativ", "Choose an option"},
    {37, "V\xE4lj", "Choose"},
    {38, "Ange", "Enter"},
    {39, "Skicka", "Send"},
    {101, "Terminalen \xE4r inte aktiv", "The terminal is not active"},
    {102, "Inget att avbryta", "Nothing to cancel"},
    {103, "En betalning p\xE5g\xE5r redan", "A payment is already in progress"},
    {104, "Terminalen kunde inte starta betalningen", "The terminal could not start the payment"},
    {105, "Betalningen kunde inte skickas till terminalen",
     "The payment could not be sent to the terminal"},
    {106, "Tidsgr\xE4nsen har passerats", "Time-out"},
    {108, "Terminalen kunde inte starta kommandot", "The terminal could not start the command"},
    {109, "Terminalen kunde inte starta dagsavslutet",
     "The terminal could not start the settlement"},
    {110, "Terminalen \xE4r inte registrerad", "The terminal is not registered"},
};

bool englishChosen() {
    const auto markers = cv::platform::filesMatching(
        cv::platform::folderOf(cv::platform::programPath()), "SPRAK.???");
    if (markers.empty())
        return false;
    const std::string& marker = markers.front();
    const auto dot = marker.rfind('.');
    std::string code = dot == std::string::npos ? std::string() : marker.substr(dot + 1);
    std::transform(code.begin(), code.end(), code.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
    return code == "EN";
}

const char* textOf(int number) {
    const auto* row =
        std::find_if(std::begin(kTexts), std::end(kTexts),
                     [number](const TranslatedText& text) { return text.number == number; });
    if (row == std::end(kTexts))
        return "";
    return englishChosen() ? row->english : row->swedish;
}

} // namespace

extern "C" {

CV_EXPORT int MessageDlgOnTop(const char* text, int dialogType, int buttons) {
    return cv::platform::showMessageBox(text != nullptr ? text : "", dialogType, buttons);
}

// Fills a 256-byte area: a length byte followed by at most 255 characters.
CV_EXPORT void RWResStr(unsigned char* result256, int number) {
    if (result256 == nullptr)
        return;
    const char* text = textOf(number);
    const std::size_t length = std::min<std::size_t>(std::strlen(text), 255);
    result256[0] = static_cast<unsigned char>(length);
    std::memcpy(result256 + 1, text, length);
}

} // extern "C"

#pragma once

#include <functional>
#include <string>

// The language library CV_Language.so as the server, the manager and the plug-ins use it.
// Linked statically into each of them, so each module has its own CurrentLanguage.

extern "C" {
int MessageDlgOnTop(const char* text, int dialogType, int buttons);
void RWResStr(unsigned char* result256, int number);
}

namespace cv {

// The number of the text that holds the language code.
inline constexpr int kLanguageCodeText = 2222;

// The text with that number in the current language, Windows-1252.
std::string ResourceText(int number);

// MessageDlgOnTop with the module's text (an empty text goes as a null pointer); values as in
// cv/platform/message_box.h.
int DoMessageDlgOnTop(const std::string& text, int dialogType, int buttons);

// The manager's language code; empty until DetectLanguage runs.
const std::string& CurrentLanguage();

// Sets CurrentLanguage: the language text when it has at most four characters (true when it
// differs from "SE"); else the first marker file "SPRAK.???" of the program folder whose
// extension, without dots and upper-cased, is not empty (true); else "SE" (false).
bool DetectLanguage();

// The same with the language text and the program folder given (tests).
bool DetectLanguage(const std::function<std::string()>& languageText,
                    const std::string& programFolder);

} // namespace cv

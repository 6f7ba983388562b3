/*
 * Converts texts between the component's UTF-16 and Windows-1252 through the platform codec, and
 * measures a UTF-16 text bounded by a unit count.
 */
#include "vim_text.h"

#include "cv/platform/codec.h"

#include <QString>

namespace cv::vim {

std::string ansiFromUtf16(std::u16string_view text) {
    return platform::toCp1252(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
}

std::u16string utf16FromAnsi(std::string_view text) {
    return platform::fromCp1252(text).toStdU16String();
}

std::u16string_view boundedUtf16(const char16_t* text, std::size_t maxUnits) {
    std::size_t length = 0;
    // The count is checked before the unit, so text[maxUnits] is never read.
    while (length < maxUnits && text[length] != u'\0')
        ++length;
    return {text, length};
}

} // namespace cv::vim

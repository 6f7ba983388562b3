#pragma once

// Texts cross the component boundary as UTF-16; the plug-in and the records hold Windows-1252.

#include <cstddef>
#include <string>
#include <string_view>

namespace cv::vim {

// Characters Windows-1252 cannot hold become '?'.
std::string ansiFromUtf16(std::u16string_view text);
std::u16string utf16FromAnsi(std::string_view text);

// The text at `text` up to its first zero, reading at most `maxUnits` code units.
std::u16string_view boundedUtf16(const char16_t* text, std::size_t maxUnits);

} // namespace cv::vim

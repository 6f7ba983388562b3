#include "cv/plugin/dialog_logo.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DialogLogo, TheEmbeddedPictureIsDecoded) {
    const QImage logo = cv::plugin::DialogLogo();
    ASSERT_EQ(logo.size(), QSize(159, 38));
    // A decoded picture, not the blank stand-in: its corners and its middle differ.
    EXPECT_NE(logo.pixel(0, 0), logo.pixel(logo.width() / 2, logo.height() / 2));
}

TEST(DialogLogo, BytesThatAreNoJpegGiveNoPicture) {
    const std::vector<std::vector<unsigned char>> cases = {
        {},
        {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'},
        {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}, // a JPEG that ends after its first marker
    };
    for (const auto& bytes : cases)
        EXPECT_FALSE(cv::plugin::DecodeJpeg(bytes).has_value()) << bytes.size();
}

} // namespace

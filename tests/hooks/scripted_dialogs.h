#pragma once

namespace cv::test {

// In a test program that answers a dialog itself, in its own process: while an object lives,
// a person is taken to be at the display to answer it, whatever the platform.
class PersonAtTheDisplay {
public:
    PersonAtTheDisplay();
    ~PersonAtTheDisplay();
    PersonAtTheDisplay(const PersonAtTheDisplay&) = delete;
    PersonAtTheDisplay& operator=(const PersonAtTheDisplay&) = delete;
};

} // namespace cv::test

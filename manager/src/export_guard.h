#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace cv::manager {

// The error box of an export that met an exception: "** FAIL CV_MASTER *** ", the export's
// name, " Exception " and the message, with an Abort button. Never raises.
void ShowExportException(const char* exportName, const char* message) noexcept;

// Runs an export's body; any exception, of whatever type, becomes the error box and the
// export's failure result, so nothing crosses the C boundary.
template <typename Result, typename Body>
Result guarded(const char* exportName, Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& error) {
        ShowExportException(exportName, error.what());
    } catch (...) {
        ShowExportException(exportName, "unknown exception");
    }
    return failure;
}

// The object an export was given; a null pointer is the caller's error.
template <typename Object> Object& required(Object* object, const char* what) {
    if (object == nullptr)
        throw std::invalid_argument(std::string("no ") + what);
    return *object;
}

} // namespace cv::manager

#pragma once

#include <functional>
#include <string>

namespace cv::client {

// Kinds of the texts a slot passes to its owner's log.
enum class LogKind { Error = 1, Warning = 2, Info = 3 };

// Where a terminal slot's texts go; an error is also kept as the slot's last error.
class SlotLog {
public:
    using Sink = std::function<void(LogKind, const std::string&)>;

    void SetSink(Sink sink) { sink_ = std::move(sink); }

    void Error(const std::string& text) {
        lastError_ = text;
        pass(LogKind::Error, text);
    }
    void Warning(const std::string& text) { pass(LogKind::Warning, text); }
    void Info(const std::string& text) { pass(LogKind::Info, text); }

    const std::string& LastError() const { return lastError_; }

private:
    void pass(LogKind kind, const std::string& text) const {
        if (sink_)
            sink_(kind, text);
    }

    Sink sink_;
    std::string lastError_;
};

} // namespace cv::client

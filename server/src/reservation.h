#pragma once

#include <QDateTime>

#include <string>

namespace cv::server {

// The one transaction the server is reserved for. Empty id: the server is free.
class Reservation {
public:
    // Sets the id (empty frees the server) and restarts the inactivity clock.
    void Set(const std::string& id);
    bool IsInTransaction() const { return !id_.empty(); }
    const std::string& Id() const { return id_; }
    int StatusNumber() const { return statusNumber_; }
    const QDateTime& LastActivity() const { return lastActivity_; }

private:
    std::string id_;
    int statusNumber_ = 0;
    QDateTime lastActivity_;
};

} // namespace cv::server

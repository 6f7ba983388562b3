#pragma once

#include <chrono>

namespace cv::client {

// The waits of a conversation with a payment server. The defaults are the system's; each can
// be shortened through the environment (CV_CLIENT_*) so that tests need not wait for minutes.
struct ClientTimings {
    // How long a request waits for its answer file (CV_CLIENT_REQUEST_WAIT_S).
    std::chrono::milliseconds requestWait{240'000};
    // How long the alive handshake waits for its answer file.
    std::chrono::milliseconds handshakeWait{2'000};
    // How often a waiting request asks the server for its status (CV_CLIENT_STATUS_INTERVAL_MS).
    std::chrono::milliseconds statusInterval{15'000};
    // The pause after starting a server (CV_CLIENT_START_PAUSE_MS).
    std::chrono::milliseconds serverStartPause{2'000};
    // How long a started server may take to show up as a process.
    std::chrono::milliseconds serverProcessWait{2'000};
    // How long a server process without its window is given to open it (starting) or to end
    // (closing down) before the client gives up on it.
    std::chrono::milliseconds serverWindowWait{20'000};
    // Longest pause between two looks at an answer file, and the on-going poll's interval.
    std::chrono::milliseconds pollInterval{500};
    // The poll's interval while a payment conversation runs.
    std::chrono::milliseconds busyPollInterval{2'000};
    // How long one message may take to be answered (CV_CLIENT_REPLY_TIMEOUT_MS).
    std::chrono::milliseconds replyTimeout{5'000};
    // How long the on-going poll's status question may hold the host's event loop, and how
    // long the poll leaves a server that missed it alone.
    std::chrono::milliseconds pollReplyTimeout{80};
    std::chrono::milliseconds pollBackOff{5'000};

    static ClientTimings fromEnvironment();
};

} // namespace cv::client

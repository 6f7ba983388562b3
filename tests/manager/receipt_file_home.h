#pragma once

// A folder for one of the manager's files of receipts, and the log its warnings go to.

#include "cv/log_file.h"

#include "test_support.h"

#include <memory>
#include <string>

namespace cv::test {

struct ReceiptFileHome {
    std::string logText() {
        log->Flush();
        return readFile(log->FileName());
    }

    TempDir folder;
    std::unique_ptr<TRWHandleLogFile> log =
        TRWHandleLogFile::CreateDaily(folder.path(), "Transactions");
};

} // namespace cv::test

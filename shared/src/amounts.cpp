#include "cv/amounts.h"

#include "cv/transaction_files.h"

namespace cv {

double CarriedAmount(double amount) {
    // Written and read back by the request file's own writer and reader, so the form cannot
    // drift from the file's.
    platform::ProfileText request;
    request.writeFloat(transfiles::DataSection, "Amount", amount);
    return request.readFloat(transfiles::DataSection, "Amount", std::nan(""));
}

} // namespace cv

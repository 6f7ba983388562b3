#pragma once

#include "cv/platform/export.h"

#include <optional>
#include <string>
#include <string_view>

namespace cv::config {

// A service code as CV_Master.config keeps it: never in clear, but as
// "pbkdf2-sha256$<iterations>$<salt>$<hash>", PBKDF2-HMAC-SHA256 over the upper-cased code with
// a random salt of 16 bytes, salt and 32-byte hash in base64 with padding. The one writer and
// reader of that form.
class CV_EXPORT ServiceCodeHash {
public:
    static constexpr std::string_view prefix = "pbkdf2-sha256$";
    // As many as keep a check of a wrong code against both codes under about 50 ms here (the
    // server's window waits for it); bench/service_code_bench.cpp measures it.
    static constexpr int defaultIterations = 12000;
    // A stored value asking for more is refused: a check must not hold the server for long.
    static constexpr int maxIterations = 200000;
    static constexpr std::size_t saltSize = 16;
    static constexpr std::size_t hashSize = 32;

    // The hash of `code` (ASCII letters taken upper-cased) with a fresh salt from the system's
    // random source. `iterations` lies within 1 .. maxIterations.
    static ServiceCodeHash of(std::string_view code, int iterations = defaultIterations);
    // The stored form read back; nothing when it is not exactly what text() writes, or its
    // iterations lie outside 1 .. maxIterations.
    static std::optional<ServiceCodeHash> parse(std::string_view stored);
    // Whether a stored value is meant as a hash (well formed or not); any other value is a code
    // in clear.
    static bool looksHashed(std::string_view stored);

    std::string text() const;
    // Whether `enteredCode`, upper-cased, has this hash; the hashes are compared in constant
    // time.
    bool matches(std::string_view enteredCode) const;
    int iterations() const { return iterations_; }

private:
    ServiceCodeHash(int iterations, std::string salt, std::string hash);

    int iterations_;
    std::string salt_;
    std::string hash_;
};

// Whether `enteredCode` is the code a stored value holds, ignoring ASCII case: a hash, or a
// code still in clear (compared without an early end). A value that looks hashed but is
// malformed matches nothing; an empty one too.
CV_EXPORT bool serviceCodeMatches(std::string_view stored, std::string_view enteredCode);

} // namespace cv::config

/*
 * Implements ServiceCodeHash on QCryptographicHash. of derives a PBKDF2-HMAC-SHA256 key from the
 * upper-cased code and a salt from the system random source. text joins prefix, iterations, base64
 * salt and base64 hash with '$', and parse reads back only that exact form. matches derives again
 * with the stored salt and iterations and compares in constant time. serviceCodeMatches sends a
 * value with the prefix to parse and matches, and compares any other value as a code in clear.
 */
#include "cv/config/service_code.h"

#include "cv/platform/ascii.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace cv::config {

namespace {

// SHA-256's block size in bytes; every HMAC key is hashed or padded to it.
constexpr std::size_t sha256BlockSize = 64;
using Digest = std::array<char, ServiceCodeHash::hashSize>;

// HMAC-SHA256 with the key's two padded blocks made once: PBKDF2 signs with the same key for
// every iteration.
class HmacSha256 {
public:
    explicit HmacSha256(std::string_view key) {
        std::string padded(key);
        // A key longer than one block is replaced by its 32-byte SHA-256 digest before padding.
        if (padded.size() > sha256BlockSize) {
            const QByteArray digest = QCryptographicHash::hash(
                QByteArrayView(key.data(), static_cast<qsizetype>(key.size())),
                QCryptographicHash::Sha256);
            padded.assign(digest.constData(), static_cast<std::size_t>(digest.size()));
        }
        // Zero padding to a full block; a 5-byte code gives 5 bytes then 59 zeros.
        padded.resize(sha256BlockSize, '\0');
        // HMAC's inner and outer pads, built once so each sign costs just two hashes.
        inner_ = outer_ = padded;
        for (std::size_t i = 0; i < sha256BlockSize; ++i) {
            inner_[i] = static_cast<char>(inner_[i] ^ 0x36);
            outer_[i] = static_cast<char>(outer_[i] ^ 0x5c);
        }
        // The padded key copy is cleared before it leaves scope; the destructor clears the pads.
        std::fill(padded.begin(), padded.end(), '\0');
    }
    ~HmacSha256() {
        std::fill(inner_.begin(), inner_.end(), '\0');
        std::fill(outer_.begin(), outer_.end(), '\0');
    }
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;

    // `out` may be the message itself.
    void sign(QByteArrayView message, Digest& out) {
        // The inner digest is finished into a local before out is written, which is why out may
        // alias the message.
        hash_.reset();
        hash_.addData(QByteArrayView(inner_.data(), sha256BlockSize));
        hash_.addData(message);
        Digest innerDigest;
        copyResult(innerDigest);
        hash_.reset();
        hash_.addData(QByteArrayView(outer_.data(), sha256BlockSize));
        hash_.addData(QByteArrayView(innerDigest.data(), innerDigest.size()));
        copyResult(out);
    }

private:
    void copyResult(Digest& out) const {
        const QByteArrayView result = hash_.resultView();
        std::copy(result.begin(), result.end(), out.begin());
    }

    std::string inner_;
    std::string outer_;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
};

// PBKDF2 with one output block: a derived key of exactly the digest's size.
std::string pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations) {
    // The code is the HMAC key, so its pads are built once for all iterations.
    HmacSha256 mac(password);
    std::string firstMessage(salt);
    firstMessage.append("\0\0\0\1", 4); // block number 1, big-endian
    Digest u;
    // U1 is the HMAC of the salt followed by the block number.
    mac.sign(QByteArrayView(firstMessage.data(), static_cast<qsizetype>(firstMessage.size())), u);
    Digest key = u;
    // Each further U is the HMAC of the previous one, XORed into key: iterations 1 gives U1, 3
    // gives U1^U2^U3.
    for (int i = 1; i < iterations; ++i) {
        mac.sign(QByteArrayView(u.data(), u.size()), u);
        for (std::size_t j = 0; j < key.size(); ++j)
            key[j] = static_cast<char>(key[j] ^ u[j]);
    }
    return std::string(key.data(), key.size());
}

// Looks at every byte of the shorter text whatever differs, so the time tells nothing but the
// lengths.
bool equalInConstantTime(std::string_view a, std::string_view b) {
    // Unequal lengths set a bit up front, so "AB" and "ABC" differ though their two common bytes
    // agree.
    unsigned difference = a.size() == b.size() ? 0 : 1;
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::string toBase64(std::string_view bytes) {
    const QByteArray encoded =
        QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64();
    return encoded.toStdString();
}

// Only the canonical encoding of exactly `size` bytes.
std::optional<std::string> fromBase64(std::string_view text, std::size_t size) {
    const QByteArray encoded(text.data(), static_cast<qsizetype>(text.size()));
    // Any character outside the base64 alphabet aborts decoding.
    const auto decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // Re-encoding must give back the input, so missing padding or any other spelling is refused:
    // 16 bytes are 24 characters, 32 bytes are 44.
    if (!decoded || static_cast<std::size_t>(decoded.decoded.size()) != size ||
        decoded.decoded.toBase64() != encoded)
        return std::nullopt;
    return decoded.decoded.toStdString();
}

// Plain decimal digits without a leading zero, within 1 .. maxIterations.
std::optional<int> parseIterations(std::string_view text) {
    // Nine digits keep value*10 inside int before the range check; a leading zero rules out "0",
    // "012" and so values below 1.
    if (text.empty() || text.size() > 9 || text.front() == '0')
        return std::nullopt;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > ServiceCodeHash::maxIterations)
        return std::nullopt;
    return value;
}

std::vector<std::string_view> splitAtDollar(std::string_view text) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('$', start);
        // When end is npos, substr takes the rest. Empty fields are kept, so "a$b$" gives "a", "b"
        // and "".
        fields.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return fields;
        start = end + 1;
    }
}

} // namespace

ServiceCodeHash::ServiceCodeHash(int iterations, std::string salt, std::string hash)
    : iterations_(iterations), salt_(std::move(salt)), hash_(std::move(hash)) {}

ServiceCodeHash ServiceCodeHash::of(std::string_view code, int iterations) {
    // Out-of-range iterations throw instead of producing a value parse would refuse.
    if (iterations < 1 || iterations > maxIterations)
        throw std::invalid_argument("service code iterations out of range");
    // The salt is drawn as 16 / 4 = 4 words of 32 bits.
    std::array<quint32, saltSize / sizeof(quint32)> random{};
    QRandomGenerator::system()->generate(random.begin(), random.end());
    std::string salt(reinterpret_cast<const char*>(random.data()), saltSize);
    std::string hash = pbkdf2Sha256(platform::asciiUpper(code), salt, iterations);
    return ServiceCodeHash(iterations, std::move(salt), std::move(hash));
}

bool ServiceCodeHash::looksHashed(std::string_view stored) {
    // substr clamps, so a value shorter than the prefix just compares unequal.
    return stored.substr(0, prefix.size()) == prefix;
}

std::optional<ServiceCodeHash> ServiceCodeHash::parse(std::string_view stored) {
    if (!looksHashed(stored))
        return std::nullopt;
    const std::vector<std::string_view> fields = splitAtDollar(stored.substr(prefix.size()));
    // Exactly iterations, salt and hash; an extra '$' adds a field and is refused.
    if (fields.size() != 3)
        return std::nullopt;
    const std::optional<int> iterations = parseIterations(fields[0]);
    std::optional<std::string> salt = fromBase64(fields[1], saltSize);
    std::optional<std::string> hash = fromBase64(fields[2], hashSize);
    if (!iterations || !salt || !hash)
        return std::nullopt;
    return ServiceCodeHash(*iterations, std::move(*salt), std::move(*hash));
}

std::string ServiceCodeHash::text() const {
    // The form parse accepts: decimal iterations without leading zero and padded base64.
    return std::string(prefix) + std::to_string(iterations_) + "$" + toBase64(salt_) + "$" +
           toBase64(hash_);
}

bool ServiceCodeHash::matches(std::string_view enteredCode) const {
    // A wrong code costs the same iterations as the right one.
    return equalInConstantTime(pbkdf2Sha256(platform::asciiUpper(enteredCode), salt_, iterations_),
                               hash_);
}

bool serviceCodeMatches(std::string_view stored, std::string_view enteredCode) {
    // An empty value on either side matches nothing, so an unset code never accepts an empty
    // entry.
    if (stored.empty() || enteredCode.empty())
        return false;
    if (ServiceCodeHash::looksHashed(stored)) {
        const std::optional<ServiceCodeHash> hash = ServiceCodeHash::parse(stored);
        return hash && hash->matches(enteredCode);
    }
    // A code in clear is compared upper-cased on both sides, so case is ignored here as it is for
    // hashes.
    return equalInConstantTime(platform::asciiUpper(stored), platform::asciiUpper(enteredCode));
}

} // namespace cv::config

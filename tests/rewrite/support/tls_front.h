#pragma once
// HTTPS for the loopback service in tests: certificates made on the spot with
// the openssl command, and a TLS front (a small Python program) that passes
// the decrypted bytes to a plain loopback service.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace lumeran::testing {

// A certificate authority of the test's own and two server certificates it
// signed: one for 127.0.0.1, one for another name only. Removed with the object.
class TestCertificates {
public:
    // None when the openssl command fails.
    static std::optional<TestCertificates> make();
    TestCertificates(TestCertificates&& other) noexcept;
    TestCertificates& operator=(TestCertificates&&) = delete;
    ~TestCertificates();

    std::string ca_file() const { return folder_ + "/ca.pem"; }
    std::string loopback_cert() const { return folder_ + "/loopback.pem"; }
    std::string loopback_key() const { return folder_ + "/loopback.key"; }
    std::string other_name_cert() const { return folder_ + "/other.pem"; }
    std::string other_name_key() const { return folder_ + "/other.key"; }

private:
    explicit TestCertificates(std::string folder) : folder_(std::move(folder)) {}
    std::string folder_;
};

class TlsFront {
public:
    // Serves the certificate and key on a free port of 127.0.0.1 in front of the backend port.
    TlsFront(const std::string& cert, const std::string& key, std::uint16_t backend_port);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    // 0 when the front did not start.
    std::uint16_t port() const { return port_; }
    std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace lumeran::testing

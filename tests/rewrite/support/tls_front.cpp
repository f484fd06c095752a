/*
 * Gives tests a TLS endpoint in front of a plain local port, with throwaway certificates to go
 * with it. The certificates are made by the openssl command in a temporary folder, which lives as
 * long as the object holding it. The front itself is a Python child process tied to the test by
 * two pipes: it reports its port as one line on its output, and it is ended by closing its input.
 */
#include "rewrite/support/tls_front.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace lumeran::testing {

namespace {

std::string support_folder() {
    // The Python script is looked up beside this source file, by the path the compiler was given.
    const std::string_view source = __FILE__;
    return std::string(source.substr(0, source.rfind('/')));
}

}  // namespace

std::optional<TestCertificates> TestCertificates::make() {
    char pattern[] = "/tmp/lumeran-certs-XXXXXX";
    if (!::mkdtemp(pattern)) return std::nullopt;
    // From here the object owns the folder, so a failure further down removes it on return.
    TestCertificates made{std::string(pattern)};
    // Elliptic-curve keys keep the making quick; each server certificate
    // carries its name as a subject alternative name, as clients require.
    const std::string script =
        "set -e; cd '" + made.folder_ +
        "'\n"
        "key='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'\n"
        "openssl req -x509 $key -keyout ca.key -out ca.pem -days 2 -subj '/CN=Lumeran Test CA' "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign\n"
        "for name in loopback:IP:127.0.0.1 other:DNS:other.invalid; do\n"
        "  file=${name%%:*}; san=${name#*:}\n"
        "  openssl req $key -keyout $file.key -out $file.csr -subj /CN=test\n"
        "  printf 'subjectAltName=%s\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' \"$san\" > $file.ext\n"
        "  openssl x509 -req -in $file.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
        "-extfile $file.ext -out $file.pem\n"
        "done\n";
    const std::string quoted = [&] {
        std::string out = "'";
        // A single quote can't be escaped inside single quotes, so each one closes the string,
        // adds an escaped quote and reopens it: it's becomes 'it'\''s'.
        for (char c : script) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }();
    // The inner sh lets one redirection silence the entire script, and set -e turns a failing
    // openssl step into a nonzero status.
    if (std::system(("sh -c " + quoted + " >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
    return made;
}

TestCertificates::TestCertificates(TestCertificates&& other) noexcept : folder_(std::move(other.folder_)) {
    // Cleared explicitly because a moved-from string has no promised value, and a leftover path
    // would make the old object's destructor delete the folder.
    other.folder_.clear();
}

TestCertificates::~TestCertificates() {
    if (folder_.empty()) return;
    // With an error code, a failed removal doesn't throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

TlsFront::TlsFront(const std::string& cert, const std::string& key, std::uint16_t backend_port) {
    int to_child[2], from_child[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. Had it inherited the write end
    // of its own input, it would never see that input end.
    if (::pipe2(to_child, O_CLOEXEC) != 0) return;
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
        ::close(to_child[0]);
        ::close(to_child[1]);
        return;
    }
    const std::string script = support_folder() + "/tls_front.py";
    const std::string port = std::to_string(backend_port);
    // Spawned rather than forked: the test process runs threads of its own.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 0 and 1 don't carry the close-on-exec flag, so these two survive into
    // Python.
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    const char* argv[] = {"python3", script.c_str(), cert.c_str(), key.c_str(), port.c_str(), nullptr};
    pid_t child = -1;
    if (::posix_spawnp(&child, "python3", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0)
        pid_ = child;
    // The child's ends are then closed here too; otherwise the read below would wait forever if
    // the child died or never started.
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    input_ = to_child[1];
    std::string line;
    char c;
    // Blocks until the child has sent its whole line or closed its output. "40123" and a newline
    // give port 40123; an empty line leaves port_ as it was.
    for (;;) {
        const ssize_t n = ::read(from_child[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        line += c;
    }
    ::close(from_child[0]);
    if (!line.empty()) port_ = std::uint16_t(std::strtoul(line.c_str(), nullptr, 10));
}

TlsFront::~TlsFront() {
    // Closing its input ends the front; it is then reaped.
    if (input_ >= 0) ::close(input_);
    // Skipped when the spawn failed, as waitpid takes zero and negative values to mean a group or
    // any child.
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
}

}  // namespace lumeran::testing

// install-update: the root side of installing an update, started by pkexec under its own polkit action:
//
//   /usr/lib/dorvik/install-update VERSION PACKAGE
//
// PACKAGE is the absolute path of a .deb that the program has downloaded and verified, with its
// minisign signature beside it as PACKAGE.minisig. Both lie where the caller's account (and so any
// process of that user) can change them, so nothing is taken on trust: they are copied into a new
// folder that only this program's user can enter, and the copy is checked there with the key built
// into this program, for a trusted comment "dorvik VERSION" and for the package's own name and
// version, before apt-get installs that very copy. The folder is removed however it ends.
//
// Exit status: 0 installed, 2 called wrongly, 3 refused (the package is not the release), 4 failed;
// then the last line on standard error, "install-update: " and a sentence, says why.
//
// Standard C++, POSIX and lib/minisign only: it runs as root and stays small.

#include "lib/minisign/Minisign.h"

#if !defined(DORVIK_INSTALL_UPDATE_TESTING)
#include "dorvik/BuildSettings.h"
#endif

#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view packageName = "dorvik";
constexpr std::size_t maxPackageBytes = 512u * 1024 * 1024; // as the program's download limit
constexpr std::size_t keptOutputBytes = 4 * 1024;

enum Exit { installed = 0, calledWrongly = 2, refused = 3, failed = 4 };

#if defined(DORVIK_INSTALL_UPDATE_TESTING)
// The test build, never installed: the key of a throw-away release and a stand-in for apt-get.
std::string builtInKey()
{
    const char* key = std::getenv("DORVIK_UPDATER_PUBKEY");
    return key ? key : "";
}
std::string aptGet()
{
    const char* program = std::getenv("DORVIK_TEST_APT_GET");
    return program ? program : "/nonexistent/apt-get";
}
#else
std::string builtInKey()
{
    return dorvik::build::updaterPublicKey;
}
std::string aptGet()
{
    return "/usr/bin/apt-get";
}
#endif

int finish(Exit code, const std::string& why)
{
    std::fprintf(stderr, "install-update: %s\n", why.c_str());
    return code;
}

// A version as the feed and the package spell it: digits first, then letters, digits and . + - ~.
bool isVersion(std::string_view text)
{
    if (text.empty() || text.size() > 100 || text.front() < '0' || text.front() > '9')
        return false;
    for (const char c : text) {
        const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!plain && c != '.' && c != '+' && c != '-' && c != '~')
            return false;
    }
    return true;
}

// Control characters of outside text can't start a new line of our output.
std::string printable(std::string_view text)
{
    std::string shown(text.substr(0, 100));
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return shown;
}

std::string errorText(int error)
{
    return std::strerror(error);
}

// The whole of a regular file of at most `limit` bytes. A link, a pipe or a device is refused.
std::optional<std::vector<std::uint8_t>> readFile(const std::string& path, std::size_t limit, std::string* why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = errorText(errno);
        return std::nullopt;
    }
    struct stat info { };
    std::vector<std::uint8_t> bytes;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        *why = "not a regular file";
    } else if (static_cast<std::size_t>(info.st_size) > limit) {
        *why = "larger than " + std::to_string(limit) + " bytes";
    } else {
        bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
        std::size_t have = 0;
        for (;;) {
            const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                *why = errorText(errno);
                break;
            }
            if (got == 0)
                break;
            have += static_cast<std::size_t>(got);
            if (have == bytes.size()) {
                *why = "it changed while it was read";
                break;
            }
        }
        if (why->empty()) {
            bytes.resize(have);
            ::close(fd);
            return bytes;
        }
    }
    ::close(fd);
    return std::nullopt;
}

bool writeNewFile(const std::string& path, const std::vector<std::uint8_t>& bytes, std::string* why)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = errorText(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            *why = errorText(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::fsync(fd) != 0) {
        *why = errorText(errno);
        ::close(fd);
        return false;
    }
    return ::close(fd) == 0;
}

// A new folder that only this program's user can enter, removed with what was put in it.
class PrivateFolder {
public:
    PrivateFolder()
    {
        char name[] = "/tmp/dorvik-install-XXXXXX";
        if (::mkdtemp(name))
            m_path = name;
    }
    ~PrivateFolder()
    {
        for (const std::string& file : m_files)
            ::unlink(file.c_str());
        if (!m_path.empty())
            ::rmdir(m_path.c_str());
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    [[nodiscard]] bool isValid() const { return !m_path.empty(); }
    [[nodiscard]] std::string file(const std::string& name)
    {
        m_files.push_back(m_path + "/" + name);
        return m_files.back();
    }

private:
    std::string m_path;
    std::vector<std::string> m_files;
};

struct RunResult {
    int status = -1; // exit code; -1 when it did not end normally or could not start
    std::string output; // standard output, at most `keptOutputBytes`
    std::string errors; // the end of standard error, at most `keptOutputBytes`
};

// Runs `argv` (a full path first; no shell) with a fixed environment and collects its output.
RunResult run(const std::vector<std::string>& argv, bool passErrors)
{
    RunResult result;
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    std::vector<std::string> environment { "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND=noninteractive" };
    for (const char* name : { "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES" }) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& entry : environment)
        env.push_back(const_cast<char*>(entry.c_str()));
    env.push_back(nullptr);

    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(out[1], STDOUT_FILENO) < 0
            || ::dup2(err[1], STDERR_FILENO) < 0)
            ::_exit(127);
        ::execve(args[0], args.data(), env.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (child < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return result;
    }
    // Both pipes are read in turn until both are closed; neither can fill up and stall the child.
    bool outOpen = true;
    bool errOpen = true;
    char buffer[4096];
    while (outOpen || errOpen) {
        fd_set readable;
        FD_ZERO(&readable);
        if (outOpen)
            FD_SET(out[0], &readable);
        if (errOpen)
            FD_SET(err[0], &readable);
        if (::select(std::max(out[0], err[0]) + 1, &readable, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (const int fd : { out[0], err[0] }) {
            if (!FD_ISSET(fd, &readable))
                continue;
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                (fd == out[0] ? outOpen : errOpen) = false;
                continue;
            }
            std::string& kept = fd == out[0] ? result.output : result.errors;
            if (fd == err[0] && passErrors)
                (void)!::write(STDERR_FILENO, buffer, static_cast<std::size_t>(got));
            kept.append(buffer, static_cast<std::size_t>(got));
            if (fd == out[0] && kept.size() > keptOutputBytes)
                kept.resize(keptOutputBytes); // only the first lines are read
            if (fd == err[0] && kept.size() > keptOutputBytes)
                kept.erase(0, kept.size() - keptOutputBytes);
        }
    }
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string lastLine(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    const std::size_t start = text.rfind('\n');
    return printable(start == std::string_view::npos ? text : text.substr(start + 1));
}

// The value of `name` in dpkg-deb's "Name: value" lines; empty when it is missing.
std::string field(const std::string& output, std::string_view name)
{
    std::string_view rest(output);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':') {
            line.remove_prefix(name.size() + 1);
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
                line.remove_suffix(1);
            return std::string(line);
        }
    }
    return {};
}

std::string base64(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t(bytes[i]) << 16)
            | (i + 1 < bytes.size() ? std::uint32_t(bytes[i + 1]) << 8 : 0)
            | (i + 2 < bytes.size() ? std::uint32_t(bytes[i + 2]) : 0);
        text += alphabet[(n >> 18) & 63];
        text += alphabet[(n >> 12) & 63];
        text += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        return finish(calledWrongly, "usage: install-update VERSION PACKAGE.deb");
    const std::string version = argv[1];
    const std::string source = argv[2];
    if (!isVersion(version))
        return finish(calledWrongly, "\"" + printable(version) + "\" is not a version");
    if (source.size() > 4096 || !source.starts_with('/') || !source.ends_with(".deb"))
        return finish(calledWrongly, "the package must be given as the absolute path of a .deb file");
    const std::string expected = std::string(packageName) + " " + version;

    // Copies first: from here on, nothing the caller can change is read again.
    std::string why;
    std::optional<std::vector<std::uint8_t>> signature = readFile(source + ".minisig", minisign::maxFileText, &why);
    if (!signature)
        return finish(failed, "its signature could not be read: " + why + ".");
    const std::optional<std::vector<std::uint8_t>> package = readFile(source, maxPackageBytes, &why);
    if (!package)
        return finish(failed, "the package could not be read: " + why + ".");
    PrivateFolder folder;
    if (!folder.isValid())
        return finish(failed, "no private folder for the copy: " + errorText(errno) + ".");
    const std::string copy = folder.file("dorvik-update.deb");
    if (!writeNewFile(copy, *package, &why))
        return finish(failed, "the package could not be copied: " + why + ".");
    // What is checked is what was written, read back from the folder nobody else can enter.
    const std::optional<std::vector<std::uint8_t>> copied = readFile(copy, maxPackageBytes, &why);
    if (!copied)
        return finish(failed, "the copy could not be read: " + why + ".");

    const std::string key = builtInKey();
    const std::string encodedSignature = base64(*signature);
    const minisign::Result<std::string> verified = minisign::verifyEncoded(key, encodedSignature, *copied);
    if (const auto* error = std::get_if<minisign::Error>(&verified))
        return finish(refused, "its signature does not hold: " + error->text + ".");
    const std::string& comment = std::get<std::string>(verified);
    if (comment != expected)
        return finish(refused, "its signature is for \"" + printable(comment) + "\", not for " + expected + ".");

    const RunResult fields = run({ "/usr/bin/dpkg-deb", "-f", copy, "Package", "Version" }, false);
    if (fields.status != 0)
        return finish(refused, "dpkg-deb could not read the package.");
    const std::string name = field(fields.output, "Package");
    const std::string packageVersion = field(fields.output, "Version");
    if (name != packageName || packageVersion != version) {
        return finish(
            refused, "the package is \"" + printable(name + " " + packageVersion) + "\", not " + expected + ".");
    }

    const RunResult install = run({ aptGet(), "install", "-y", "--reinstall", copy }, true);
    if (install.status != 0) {
        std::string text = "apt-get ended with exit code " + std::to_string(install.status) + ".";
        const std::string detail = lastLine(install.errors);
        if (!detail.empty())
            text += " " + detail;
        return finish(failed, text);
    }
    return installed;
}

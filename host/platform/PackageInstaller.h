#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace dorvik {

// An update package whose signature, trusted comment, name and version the updater has checked.
struct VerifiedPackage {
    QString path; // absolute; the signature file lies beside it as path + ".minisig"
    QString version; // the offered version that the signature and the package name
};

// Installs a verified update package. Asynchronous: the answer may come much later (an
// authorisation prompt, the package tools), always on the caller's thread.
class PackageInstaller {
public:
    // Nothing on success, else the text to reject the install with.
    using Done = std::function<void(std::optional<QString> error)>;

    virtual ~PackageInstaller() = default;

    // The package's files stay in place until `done` ran.
    virtual void install(const VerifiedPackage& package, Done done) = 0;
};

} // namespace dorvik

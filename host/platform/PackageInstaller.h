#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace dorvik {

// Installs an update package whose signature has already been checked. Asynchronous: the answer
// may come much later (an authorisation prompt, the package tools), always on the caller's thread.
class PackageInstaller {
public:
    // Nothing on success, else the text to reject the install with.
    using Done = std::function<void(std::optional<QString> error)>;

    virtual ~PackageInstaller() = default;

    // `packagePath` is an absolute path to the verified package; it stays in place until `done` ran.
    virtual void install(const QString& packagePath, Done done) = 0;
};

} // namespace dorvik

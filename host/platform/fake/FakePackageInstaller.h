#pragma once

#include "host/platform/PackageInstaller.h"

#include <QByteArray>
#include <QList>

namespace dorvik {

// An installer that installs nothing. It records each package it was handed (path, version and
// contents, read at once) and answers with `failure`, or success when that is empty. A platform without an
// installer gets one that always answers unavailableText().
class FakePackageInstaller final : public PackageInstaller {
public:
    struct Received {
        QString path;
        QString version;
        QByteArray contents;
    };

    explicit FakePackageInstaller(std::optional<QString> failure = std::nullopt)
        : m_failure(std::move(failure))
    {
    }

    void install(const VerifiedPackage& package, Done done) override;

    void setFailure(std::optional<QString> failure) { m_failure = std::move(failure); }
    [[nodiscard]] const QList<Received>& received() const { return m_received; }

    [[nodiscard]] static QString unavailableText()
    {
        return QStringLiteral("Installing updates is not available on this platform");
    }

private:
    std::optional<QString> m_failure;
    QList<Received> m_received;
};

} // namespace dorvik

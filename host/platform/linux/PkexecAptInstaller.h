#pragma once

#include "host/platform/PackageInstaller.h"

#include <QObject>

namespace dorvik {

// Installs a verified .deb through the package's own root-side helper behind the desktop's
// authorisation prompt: `/usr/bin/pkexec /usr/lib/dorvik/install-update VERSION PACKAGE`, started
// directly (no shell, nothing looked up on PATH). The helper has a polkit action of its own, copies
// the package and its signature where only root can reach them, checks them again there and has
// apt-get install that copy. Lives on the main thread.
class PkexecAptInstaller final : public QObject, public PackageInstaller {
    Q_OBJECT
public:
    static constexpr QLatin1StringView pkexecPath { "/usr/bin/pkexec" };
    static constexpr QLatin1StringView helperPath { "/usr/lib/dorvik/install-update" };

    // Other programs in place of pkexec and the helper are for tests.
    explicit PkexecAptInstaller(QObject* parent = nullptr);
    PkexecAptInstaller(QString pkexec, QString helper, QObject* parent = nullptr);
    ~PkexecAptInstaller() override;

    void install(const VerifiedPackage& package, Done done) override;

    [[nodiscard]] static QString missingPkexecText();
    [[nodiscard]] static QString missingHelperText();
    [[nodiscard]] static QString refusedText();

private:
    QString m_pkexec;
    QString m_helper;
};

} // namespace dorvik

#pragma once

#include "host/platform/PackageInstaller.h"

#include <QObject>

namespace dorvik {

// Installs a verified .deb with the system's package tools behind the desktop's authorisation
// prompt: `pkexec /usr/bin/apt-get install -y --reinstall <path>`, started directly (no shell) with
// these fixed arguments. pkexec is looked up on PATH. Lives on the main thread.
class PkexecAptInstaller final : public QObject, public PackageInstaller {
    Q_OBJECT
public:
    explicit PkexecAptInstaller(QObject* parent = nullptr);
    ~PkexecAptInstaller() override;

    void install(const QString& packagePath, Done done) override;

    [[nodiscard]] static QString missingPkexecText();
    [[nodiscard]] static QString refusedText();
};

} // namespace dorvik

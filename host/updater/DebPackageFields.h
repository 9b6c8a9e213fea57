#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <variant>

namespace dorvik {

// The name and version a Debian package says it is, from its control file.
struct DebPackageFields {
    QString package;
    QString version;
};

// Why they could not be read.
struct DebFieldsError {
    QString text;
};

using DebFieldsReading = std::variant<DebPackageFields, DebFieldsError>;

// Reads the `Package` and `Version` fields of the .deb at `path` with `/usr/bin/dpkg-deb -f`
// (started directly, no shell) and answers once, later, on `context`'s thread; never once `context`
// is gone. A run that takes longer than `limit` is ended and answered as an error.
void readDebPackageFields(const QString& path, QObject* context, std::function<void(DebFieldsReading)> done,
    std::chrono::milliseconds limit = std::chrono::milliseconds(60'000));

// The fields of dpkg-deb's `-f` output ("Package: dorvik\nVersion: 0.2.0\n"); empty where one is missing.
[[nodiscard]] DebPackageFields parseDebFields(const QByteArray& output);

} // namespace dorvik

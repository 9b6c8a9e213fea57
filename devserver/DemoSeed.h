#pragma once

#include <QString>
#include <QStringList>

namespace dorvik::devserver {

class Store;

// The demo data set: three tenants, their users, projects, tasks, tags, favourites and a few
// past entries. Added once, to an empty database.
class DemoSeed final {
public:
    static void apply(Store& store, const QString& password, qint64 nowMs);
    [[nodiscard]] static QStringList summary(const QString& password);
};

} // namespace dorvik::devserver

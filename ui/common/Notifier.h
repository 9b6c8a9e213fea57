#pragma once

#include "lib/bridge/Bridge.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace dorvik {

// System notifications of the user interface layer. A notification is shown only while the main
// window is hidden or unfocused, unless forced, and only when notifications are permitted: the host
// is asked once per run (is permission granted, else request it) and its answer is kept; a check
// that fails is tried again at the next call. Failures are logged, never thrown, so callers may start
// a notification without awaiting it. The bridge must outlive every call.
class Notifier final : public QObject {
    Q_OBJECT
public:
    explicit Notifier(Bridge& bridge, QObject* parent = nullptr);

    QCoro::Task<> notify(QString title, QString body, bool force = false);

    // The kept answer of the permission check; nothing until one has completed.
    [[nodiscard]] std::optional<bool> permitted() const { return m_permitted; }

private:
    Bridge& m_bridge;
    std::optional<bool> m_permitted;
};

} // namespace dorvik

#pragma once

#include "devserver/HttpRequest.h"
#include "devserver/RequestFields.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>

namespace dorvik {
class Clock;
}

namespace dorvik::devserver {

class Store;

// The time-entry routes under /api/services/app/TimeEntries/. Each gives the `result` of its answer;
// a refusal is thrown as ApiError. Every change of an entry is kept as a Change for the hub, to be
// announced once the request has succeeded.
class EntryRoutes {
public:
    // Kinds of change, as the hub event's `type` carries them.
    enum ChangeType { Create = 0, Update = 1, Delete = 2, StartRunningEntry = 3, StopRunningEntry = 4 };
    struct Change {
        qint64 userId;
        int type;
        QByteArray view; // the entry's view as the change left it (as it was, for a delete)
        QString connectionId;
    };

    // Both references must outlive the routes.
    EntryRoutes(Store& store, const Clock& clock);

    QByteArray getRunningEntry(const HttpRequest& request, const Caller& caller);
    QByteArray getAllForUser(const HttpRequest& request, const Caller& caller);
    QByteArray createOrEdit(const HttpRequest& request, const Caller& caller);
    QByteArray createAndStart(const HttpRequest& request, const Caller& caller);
    QByteArray stopEntry(const HttpRequest& request, const Caller& caller);
    QByteArray deleteEntry(const HttpRequest& request, const Caller& caller);

    // The changes kept since the last call, in their order.
    [[nodiscard]] QList<Change> takeChanges();
    // Lets the changes kept so far go unannounced: their request failed.
    void dropChanges() { m_pending.clear(); }

private:
    struct EntryFields;

    void checkQueryUser(const HttpRequest& request, const Caller& caller);
    void checkBodyUser(const QJsonObject& body, const Caller& caller);
    void validateReferences(const Caller& caller, const EntryFields& fields);
    void stopRunningEntry(qint64 userId, qint64 exceptId, const QString& connectionId);
    void writeTags(qint64 entryId, const QList<qint64>& tagIds);
    [[nodiscard]] QByteArray entryView(qint64 entryId);
    [[nodiscard]] QList<QByteArray> entryViews(const QString& where, const QVariantList& values);
    void requireOwnedEntry(qint64 entryId, const Caller& caller);
    void refuseIfFrozen(qint64 entryId);
    // Keeps the change for the hub and gives the entry's view as it is now.
    QByteArray announce(qint64 userId, int type, qint64 entryId, const QString& connectionId);
    [[nodiscard]] qint64 nowMs() const;

    Store& m_store;
    const Clock& m_clock;
    QList<Change> m_pending;
};

} // namespace dorvik::devserver

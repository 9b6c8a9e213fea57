#pragma once

#include "devserver/DevServerOptions.h"
#include "devserver/HttpRequest.h"
#include "devserver/HttpResponse.h"
#include "devserver/JsonObjectWriter.h"
#include "devserver/Store.h"

#include <QJsonObject>
#include <QObject>

#include <optional>

namespace dorvik {
class Clock;
}

namespace dorvik::devserver {

class GoogleStandIn;

// The service's routes: token authentication under /api/TokenAuth/ and the application services
// under /api/services/app/. Answers are wrapped in the service envelope; every change of a time
// entry is announced with timeEntryChanged after it was committed.
class ServiceApi final : public QObject {
    Q_OBJECT

public:
    // Kinds of change, as the hub event's `type` carries them.
    enum ChangeType { Create = 0, Update = 1, Delete = 2, StartRunningEntry = 3, StopRunningEntry = 4 };

    // `google` is asked who the access codes of Google sign-ins belong to; it must outlive the routes.
    ServiceApi(Store& store, const DevServerOptions& options, const Clock& clock, const GoogleStandIn& google,
        QObject* parent = nullptr);

    [[nodiscard]] HttpResponse handle(const HttpRequest& request);

Q_SIGNALS:
    void timeEntryChanged(qint64 userId, int type, const QByteArray& timeEntryView, const QString& connectionId);

private:
    struct Caller {
        qint64 userId = 0;
        std::optional<qint64> tenantId;
    };
    struct Change {
        qint64 userId;
        int type;
        QByteArray view;
        QString connectionId;
    };
    struct EntryFields;
    using Route = QByteArray (ServiceApi::*)(const HttpRequest&, const Caller&);

    [[nodiscard]] Caller authenticate(const HttpRequest& request);
    [[nodiscard]] qint64 nowMs() const;

    // Token routes.
    QByteArray authenticateRoute(const HttpRequest& request);
    QByteArray externalAuthenticateRoute(const HttpRequest& request);
    // Appends the signed-in members of a sign-in answer, issuing the tokens.
    JsonObjectWriter& addSignedIn(JsonObjectWriter& result, qint64 userId, const QVariant& tenantId);
    QByteArray refreshTokenRoute(const HttpRequest& request);
    [[nodiscard]] std::optional<qint64> requestedTenant(const HttpRequest& request) const;

    // Time entries.
    QByteArray getRunningEntry(const HttpRequest& request, const Caller& caller);
    QByteArray getAllForUser(const HttpRequest& request, const Caller& caller);
    QByteArray createOrEdit(const HttpRequest& request, const Caller& caller);
    QByteArray createAndStart(const HttpRequest& request, const Caller& caller);
    QByteArray stopEntry(const HttpRequest& request, const Caller& caller);
    QByteArray deleteEntry(const HttpRequest& request, const Caller& caller);
    // Reference data.
    QByteArray assignedProjects(const HttpRequest& request, const Caller& caller);
    QByteArray myTags(const HttpRequest& request, const Caller& caller);
    QByteArray timesheetSettings(const HttpRequest& request, const Caller& caller);
    QByteArray workspaceItems(const HttpRequest& request, const Caller& caller);
    QByteArray addToWorkspace(const HttpRequest& request, const Caller& caller);
    QByteArray removeFromWorkspace(const HttpRequest& request, const Caller& caller);

    // Helpers of the entry routes.
    void checkQueryUser(const HttpRequest& request, const Caller& caller);
    void checkBodyUser(const QJsonObject& body, const Caller& caller);
    void validateReferences(const Caller& caller, const EntryFields& fields);
    void stopRunningEntry(qint64 userId, qint64 exceptId, const QString& connectionId);
    void writeTags(qint64 entryId, const QList<qint64>& tagIds);
    [[nodiscard]] QByteArray entryView(qint64 entryId);
    [[nodiscard]] QList<QByteArray> entryViews(const QString& where, const QVariantList& values);
    void requireOwnedEntry(qint64 entryId, const Caller& caller);
    void refuseIfFrozen(qint64 entryId);
    // Queues the change for the hub and gives the entry's view as it is now.
    QByteArray announce(qint64 userId, int type, qint64 entryId, const QString& connectionId);
    void emitChanges();

    Store& m_store;
    const DevServerOptions& m_options;
    const Clock& m_clock;
    const GoogleStandIn& m_google;
    QList<Change> m_pending;
};

} // namespace dorvik::devserver

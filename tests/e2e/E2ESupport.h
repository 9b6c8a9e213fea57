#pragma once

// What the end-to-end suites read of the stand-in service's data: one signed-in user's entries, for
// the outcome of what the program was told to do.

#include "tests/devserver/ServiceCaller.h"
#include "tests/support/ProgramUnderTest.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace dorvik::test {

class UserEntries {
public:
    UserEntries(const QString& baseUrl, const QString& email)
        : m_api(baseUrl)
        , m_session(m_api.signIn(email))
    {
    }

    // The running entry as the service answers it ({timeEntry, projectName, tags, …}); empty while none runs.
    QJsonObject runningView()
    {
        const QJsonObject view
            = m_api.get(forUser(QStringLiteral("GetRunningEntryForUser")), m_session).result().toObject();
        return view[QStringLiteral("timeEntry")][QStringLiteral("isRunning")].toBool() ? view : QJsonObject();
    }
    // The running entry's timeEntry object; empty while none runs.
    QJsonObject running() { return runningView()[QStringLiteral("timeEntry")].toObject(); }
    qint64 runningId() { return running()[QStringLiteral("id")].toInteger(); }

    QJsonArray all() { return m_api.get(forUser(QStringLiteral("GetAllForUser")), m_session).result().toArray(); }
    // The timeEntry object of the entry with that id, or with these notes; empty when there is none.
    QJsonObject entry(qint64 id)
    {
        return find([id](const QJsonObject& e) { return e[QStringLiteral("id")].toInteger() == id; });
    }
    QJsonObject entryNamed(const QString& notes)
    {
        return find([&notes](const QJsonObject& e) { return e[QStringLiteral("notes")].toString() == notes; });
    }

    // A timer started `secondsAgo` ago by another device; its id.
    qint64 startTimer(const QString& notes, qint64 secondsAgo)
    {
        const QString startedAt = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo).toString(Qt::ISODateWithMs);
        return m_api
            .post(route(QStringLiteral("CreateAndStartTimeEntry")),
                { { QStringLiteral("userId"), m_session.userId }, { QStringLiteral("notes"), notes },
                    { QStringLiteral("timerStartedAt"), startedAt } },
                m_session)
            .result()[QStringLiteral("timeEntry")][QStringLiteral("id")]
            .toInteger();
    }

private:
    static QString route(const QString& call) { return QStringLiteral("/api/services/app/TimeEntries/") + call; }
    QString forUser(const QString& call) const
    {
        return route(call) + QStringLiteral("?UserId=%1").arg(m_session.userId);
    }
    template <typename Match> QJsonObject find(const Match& match)
    {
        for (const QJsonValue& v : all()) {
            const QJsonObject entry = v[QStringLiteral("timeEntry")].toObject();
            if (match(entry))
                return entry;
        }
        return {};
    }

    ServiceCaller m_api;
    ServiceCaller::Session m_session;
};

} // namespace dorvik::test

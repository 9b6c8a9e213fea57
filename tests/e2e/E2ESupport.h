#pragma once

// What the end-to-end tests share: running the desktop's tools, finding the program's windows, and
// the program's configuration folder.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

namespace dorvik::test {

// Runs a tool to its end (at most 10 s) and answers its standard output, trimmed.
inline QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10'000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

inline void xdotool(const QStringList& args)
{
    run(QStringLiteral("xdotool"), args);
}

// The session the program saved in the Secret Service, or nothing.
inline QString savedSession()
{
    return run(QStringLiteral("secret-tool"),
        { QStringLiteral("lookup"), QStringLiteral("service"), QStringLiteral("com.karvelin.dorvik.desktop"),
            QStringLiteral("username"), QStringLiteral("session") });
}

struct Geometry {
    QString id;
    int width = 0;
    int height = 0;
};

// The mapped windows of the dorvik process, by their X class, with their sizes.
inline QList<Geometry> dorvikWindows()
{
    QList<Geometry> windows;
    for (const QString& id : run(QStringLiteral("xdotool"),
             { QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("^dorvik$") })
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString info = run(QStringLiteral("xwininfo"), { QStringLiteral("-id"), id });
        const auto w = QRegularExpression(QStringLiteral("Width: (\\d+)")).match(info);
        const auto h = QRegularExpression(QStringLiteral("Height: (\\d+)")).match(info);
        if (info.contains(QLatin1StringView("IsViewable")) && w.hasMatch())
            windows.append({ id, w.captured(1).toInt(), h.captured(1).toInt() });
    }
    return windows;
}

// Waits until the program has mapped more windows than `before` (a menu that opens, say); false when
// none came within `timeoutMs`.
inline bool moreWindowsThan(qsizetype before, int timeoutMs = 10'000)
{
    return QTest::qWaitFor([before] { return dorvikWindows().size() > before; }, timeoutMs);
}

inline QString mainWindow()
{
    for (const Geometry& g : dorvikWindows()) {
        if (g.width >= 360 && g.height >= 480)
            return g.id;
    }
    return {};
}

// The program's configuration folder, created, with preferences.json holding `preferences`; empty
// when it could not be written.
inline QString writePreferences(const QJsonObject& preferences)
{
    const QString config = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                               .filePath(QStringLiteral("com.karvelin.dorvik.desktop"));
    QFile file(QDir(config).filePath(QStringLiteral("preferences.json")));
    if (!QDir().mkpath(config) || !file.open(QIODevice::WriteOnly)
        || file.write(QJsonDocument(preferences).toJson()) < 0)
        return {};
    return config;
}

} // namespace dorvik::test

#include "host/WindowState.h"

#include "host/ConfigDir.h"
#include "host/Diagnostics.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace dorvik {
namespace {

const QString kX = QStringLiteral("x");
const QString kY = QStringLiteral("y");
const QString kWidth = QStringLiteral("width");
const QString kHeight = QStringLiteral("height");
const QString kMaximized = QStringLiteral("maximized");
const QString kVisible = QStringLiteral("visible");
const QString kDecorations = QStringLiteral("decorations");
const QString kFullscreen = QStringLiteral("fullscreen");

// The whole file as an object; empty when it is missing or not a JSON object.
QJsonObject readRoot(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonParseError error {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return {};
    return doc.object();
}

std::optional<int> readInt(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (d < -1'000'000 || d > 1'000'000)
        return std::nullopt;
    return static_cast<int>(d);
}

bool readBool(const QJsonObject& o, const QString& key, bool fallback)
{
    const QJsonValue v = o.value(key);
    return v.isBool() ? v.toBool() : fallback;
}

bool onSomeScreen(const QRect& rect)
{
    const auto screens = QGuiApplication::screens();
    return std::any_of(
        screens.begin(), screens.end(), [&](const QScreen* s) { return s->availableGeometry().intersects(rect); });
}

} // namespace

WindowState::WindowState(QWidget& window, QString filePath, QString label, QObject* parent)
    : QObject(parent)
    , m_window(&window)
    , m_filePath(std::move(filePath))
    , m_label(std::move(label))
{
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &WindowState::save);
}

QString WindowState::defaultFilePath()
{
    const QString dir = configDir();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QStringLiteral(".window-state.json"));
}

std::optional<WindowState::Entry> WindowState::load() const
{
    if (m_filePath.isEmpty())
        return std::nullopt;
    const QJsonValue value = readRoot(m_filePath).value(m_label);
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto x = readInt(o, kX);
    const auto y = readInt(o, kY);
    const auto width = readInt(o, kWidth);
    const auto height = readInt(o, kHeight);
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    Entry e;
    e.geometry = QRect(*x, *y, *width, *height);
    e.maximized = readBool(o, kMaximized, false);
    e.visible = readBool(o, kVisible, true);
    e.decorations = readBool(o, kDecorations, true);
    e.fullscreen = readBool(o, kFullscreen, false);
    return e;
}

bool WindowState::restore()
{
    const auto entry = load();
    if (!entry || !m_window)
        return false;
    QWidget& w = *m_window;
    w.setWindowFlag(Qt::FramelessWindowHint, !entry->decorations);
    // Size limits of the window apply to the saved size as well.
    w.resize(entry->geometry.size());
    if (onSomeScreen(QRect(entry->geometry.topLeft(), w.size()))) {
        w.move(entry->geometry.topLeft());
    } else if (const QScreen* s = QGuiApplication::primaryScreen()) {
        QRect r(QPoint(), w.size());
        r.moveCenter(s->availableGeometry().center());
        w.move(r.topLeft());
    }
    Qt::WindowStates states = w.windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen);
    if (entry->maximized)
        states |= Qt::WindowMaximized;
    if (entry->fullscreen)
        states |= Qt::WindowFullScreen;
    w.setWindowState(states);
    return true;
}

void WindowState::save()
{
    if (!m_window || m_filePath.isEmpty())
        return;
    const QWidget& w = *m_window;
    const bool stretched = w.isMaximized() || w.isFullScreen();
    const QRect normal = stretched && w.normalGeometry().isValid() ? w.normalGeometry() : w.geometry();
    const QJsonObject entry {
        { kX, normal.x() },
        { kY, normal.y() },
        { kWidth, normal.width() },
        { kHeight, normal.height() },
        { kMaximized, w.isMaximized() },
        { kVisible, w.isVisible() },
        { kDecorations, !w.windowFlags().testFlag(Qt::FramelessWindowHint) },
        { kFullscreen, w.isFullScreen() },
    };
    QJsonObject root = readRoot(m_filePath);
    root.insert(m_label, entry);
    if (const auto error = writeFileAtomically(m_filePath, QJsonDocument(root).toJson(QJsonDocument::Indented)))
        diag::write(QStringLiteral("[window-state] save failed: %1").arg(*error));
}

} // namespace dorvik

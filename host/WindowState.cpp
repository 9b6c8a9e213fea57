/*
 * Persists and restores one window's geometry, maximised and full-screen states, frame and
 * visibility in a JSON file keyed by window label. readRoot, readInt and readBool parse
 * defensively, so a malformed file or field reads as absent or as a default. load turns the
 * label's object into an Entry and restore applies it to the widget. save, also connected to
 * aboutToQuit, rewrites the whole file while keeping other labels' entries. m_positionKept decides
 * whether x and y are applied and recorded, or carried over from the previous file.
 */
#include "host/WindowState.h"

#include "host/ConfigDir.h"
#include "host/platform/Diagnostics.h"
#include "lib/files/AtomicWrite.h"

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

// Accepts only JSON numbers within ±1,000,000, which keeps the cast to int defined. A fraction is
// truncated toward zero, e.g. 12.7 gives 12. Strings, null, a missing key or an out-of-range value
// give nullopt.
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

// A rectangle counts as placed if it overlaps the available area of any screen by as little as one
// pixel. With no screens, it is false.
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
    // Connected only when an application object exists; without one, nothing saves the window
    // unless save is called directly.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &WindowState::save);
}

QString WindowState::defaultFilePath()
{
    const QString dir = configDir();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QStringLiteral(".window-state.json"));
}

bool WindowState::platformPlacesWindows()
{
    // Tested by prefix, so any platform plugin whose name begins with "wayland" counts as one that
    // does not place windows.
    return !QGuiApplication::platformName().startsWith(QLatin1StringView("wayland"));
}

std::optional<WindowState::Entry> WindowState::load() const
{
    if (m_filePath.isEmpty())
        return std::nullopt;
    const QJsonValue value = readRoot(m_filePath).value(m_label);
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto width = readInt(o, kWidth);
    const auto height = readInt(o, kHeight);
    // Width and height must both be present and positive, or the whole entry is treated as
    // unsaved, even if the other fields are valid.
    if (!width || !height || *width <= 0 || *height <= 0)
        return std::nullopt;
    Entry e;
    e.size = QSize(*width, *height);
    const auto x = readInt(o, kX);
    const auto y = readInt(o, kY);
    // A position needs both coordinates; a lone x or y is dropped.
    if (x && y)
        e.position = QPoint(*x, *y);
    e.maximized = readBool(o, kMaximized, false);
    // Each fallback matches the Entry default, so a missing or non-bool key restores that default.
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
    // Saved decorations false means a frameless window; true clears the flag.
    w.setWindowFlag(Qt::FramelessWindowHint, !entry->decorations);
    // Size limits of the window apply to the saved size as well.
    w.resize(entry->size);
    // The saved position is tested with the window's size after resize, which may differ from the
    // saved size when limits clamp it. Otherwise the window is centred in the primary screen's
    // available area.
    if (m_positionKept) {
        if (entry->position && onSomeScreen(QRect(*entry->position, w.size()))) {
            w.move(*entry->position);
        } else if (const QScreen* s = QGuiApplication::primaryScreen()) {
            QRect r(QPoint(), w.size());
            r.moveCenter(s->availableGeometry().center());
            w.move(r.topLeft());
        }
    }
    // Only the maximised and full-screen bits are replaced; other state bits, such as minimised,
    // are kept as the window has them.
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
    // While maximised or full screen, normalGeometry is the rectangle to return to; geometry would
    // store the stretched one. An invalid normalGeometry falls back to geometry.
    const bool stretched = w.isMaximized() || w.isFullScreen();
    const QRect normal = stretched && w.normalGeometry().isValid() ? w.normalGeometry() : w.geometry();
    // The existing file is read first so that other labels' entries survive the rewrite.
    QJsonObject root = readRoot(m_filePath);
    QJsonObject entry {
        { kWidth, normal.width() },
        { kHeight, normal.height() },
        { kMaximized, w.isMaximized() },
        { kVisible, w.isVisible() },
        { kDecorations, !w.windowFlags().testFlag(Qt::FramelessWindowHint) },
        { kFullscreen, w.isFullScreen() },
    };
    if (m_positionKept) {
        entry.insert(kX, normal.x());
        entry.insert(kY, normal.y());
    } else {
        // What Qt reports as the position of a Wayland window is made up (0,0): keep what X11 saved.
        const QJsonObject previous = root.value(m_label).toObject();
        if (readInt(previous, kX) && readInt(previous, kY)) {
            // readInt only checks that the old coordinates are usable; the stored JSON values are
            // copied as they were.
            entry.insert(kX, previous.value(kX));
            entry.insert(kY, previous.value(kY));
        }
    }
    root.insert(m_label, entry);
    // A write failure is only logged; save returns nothing, so callers cannot see it.
    if (const auto error = writeFileAtomically(m_filePath, QJsonDocument(root).toJson(QJsonDocument::Indented)))
        diag::write(QStringLiteral("[window-state] save failed: %1").arg(*error));
}

} // namespace dorvik

#pragma once

// Checks on the pictures the screenshot slots take, so that a picture is also a test: the theme
// reached the whole surface, and every text shown can be read against what is drawn behind it
// (a widget left with the previous theme's colours draws dark text on a dark background).

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QStringList>
#include <QWidget>

#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cmath>

namespace dorvik::test {

// Contrast ratio of two colours as the accessibility guidelines define it (1 to 21).
inline double contrastRatio(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour that covers most of `area` in `image`.
inline QColor dominantColour(const QImage& image, const QRect& area)
{
    QHash<QRgb, int> counts;
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    }
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// Whether the picture's main colour is a dark one.
inline bool looksDark(const QPixmap& shot)
{
    const QImage image = shot.toImage();
    return dominantColour(image, image.rect()).lightness() < 128;
}

// Whether the window `top` is stacked above `window`: a menu, or a dialog opened from it.
inline bool isAbove(const QWidget* top, const QWidget* window)
{
    if (top == window)
        return false;
    if (top->windowType() == Qt::Popup)
        return true;
    for (const QWidget* owner = top->parentWidget(); owner; owner = owner->window()->parentWidget()) {
        if (owner->window() == window)
            return true;
    }
    return false;
}

// Texts of the visible, enabled labels and buttons inside `root` whose strongest pixel stands out from
// the colour behind them by less than `minimum`. `shot` pictures the screen from the global position
// `origin` (for a grab of a widget: where that widget is on the screen). The default minimum lies
// well below what the themes give their dimmest texts and well above a text drawn in the colours of
// the other theme.
inline QStringList unreadableTexts(const QPixmap& shot, QPoint origin, const QWidget* root, double minimum = 2.5)
{
    const QImage image = shot.toImage();
    const qreal ratio = shot.devicePixelRatio();
    QStringList found;
    const auto check = [&](const QWidget* widget, const QString& text) {
        if (!widget->isVisible() || !widget->isEnabled() || text.trimmed().isEmpty()
            || widget->visibleRegion().isEmpty())
            return;
        const QRect global(widget->mapToGlobal(QPoint(0, 0)), widget->size());
        for (const QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && isAbove(top, widget->window()) && top->frameGeometry().intersects(global))
                return; // under an open menu or dialog: not what the picture shows
        }
        const QRect logical(global.topLeft() - origin, global.size());
        const QRect area = QRect(logical.topLeft() * ratio, logical.size() * ratio).intersected(image.rect());
        if (area.isEmpty())
            return;
        const QColor behind = dominantColour(image, area);
        double strongest = 1.0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                strongest = std::max(strongest, contrastRatio(QColor::fromRgb(image.pixel(x, y)), behind));
        }
        if (strongest < minimum)
            found.append(QStringLiteral("\"%1\" (%2:1)").arg(text).arg(strongest, 0, 'f', 2));
    };
    if (const auto* label = qobject_cast<const QLabel*>(root))
        check(label, label->text());
    for (const QLabel* label : root->findChildren<QLabel*>())
        check(label, label->text());
    for (const QAbstractButton* button : root->findChildren<QAbstractButton*>())
        check(button, button->text());
    return found;
}

// What is wrong with a picture of `shown` (whose top-left lies at `origin` on the screen) taken in
// the dark theme or not: empty when nothing is.
inline QString pictureProblems(const QPixmap& shot, QPoint origin, const QList<const QWidget*>& shown, bool dark)
{
    if (shot.isNull())
        return QStringLiteral("no picture");
    QStringList problems;
    if (looksDark(shot) != dark)
        problems.append(
            dark ? QStringLiteral("drawn light in the dark theme") : QStringLiteral("drawn dark in the light theme"));
    for (const QWidget* widget : shown) {
        const QStringList unreadable = unreadableTexts(shot, origin, widget);
        if (!unreadable.isEmpty())
            problems.append(QStringLiteral("unreadable: ") + unreadable.join(u' '));
    }
    return problems.join(QStringLiteral("; "));
}

// Grabs `widget`, saves the picture as the screenshot `name` and checks it as above.
inline QString shootAndCheck(QWidget* widget, const QString& name, bool dark)
{
    const QPixmap shot = widget->grab();
    if (!shot.save(screenshotPath(name)))
        return QStringLiteral("could not save ") + screenshotPath(name);
    const QString problems = pictureProblems(shot, widget->mapToGlobal(QPoint(0, 0)), { widget }, dark);
    return problems.isEmpty() ? QString() : name + QStringLiteral(": ") + problems;
}

} // namespace dorvik::test

#pragma once

#include "ui/common/Toast.h"

#include <QColor>
#include <QPalette>
#include <QString>

namespace dorvik {

// The colours of one theme, the QPalette and the application style sheet made from them. Light and
// dark share every size, radius and spacing; only colours differ.
struct ThemePalette {
    struct ToastColors {
        QColor background;
        QColor border;
        QColor title;
        QColor text;
        QColor icon; // the kind's signal colour; also the action button of that kind
    };

    bool isDark = false;
    QColor window; // the window background
    QColor surface; // cards, fields, menus
    QColor hover; // fill of a flat control under the pointer
    QColor border; // hairlines between surfaces
    QColor borderStrong; // outlines of fields and buttons
    QColor text;
    QColor mutedText;
    QColor subtleText; // placeholders, disabled text
    QColor accent;
    QColor accentHover;
    QColor accentPressed;
    QColor accentText; // text on the accent
    QColor selection;
    QColor selectionText;
    QColor tooltip;
    QColor tooltipText;
    QColor scrollHandle;
    QColor onSignal; // glyphs and text drawn on a signal colour
    QColor danger; // destructive buttons and messages
    QColor dangerHover;
    QColor success; // the billable mark and other good news
    QColor favorite; // filled stars
    ToastColors plainToast;
    ToastColors infoToast;
    ToastColors successToast;
    ToastColors errorToast;

    [[nodiscard]] static const ThemePalette& light();
    [[nodiscard]] static const ThemePalette& dark();
    // The theme whose window colour a widget's palette carries: dark when that colour is dark.
    [[nodiscard]] static const ThemePalette& matching(const QPalette& palette);

    [[nodiscard]] const ToastColors& toast(ToastKind kind) const;
    [[nodiscard]] QPalette toPalette() const;
    [[nodiscard]] QString styleSheet() const;
};

} // namespace dorvik

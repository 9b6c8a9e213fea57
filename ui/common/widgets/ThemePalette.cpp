/*
 * Builds the two fixed colour sets, light and dark, and turns either one into a QPalette and an
 * application style sheet. Each set is built once, on first use, and kept in a function-local
 * static. The style sheet is a shared template whose @name placeholders fill() replaces with this
 * set's colours, followed by one block of toast rules per toast kind. ToastCard's object names and
 * kind property are what those rules select on.
 */
#include "ui/common/widgets/ThemePalette.h"

#include <QStringList>

#include <algorithm>

namespace dorvik {
namespace {

// Every field of the light set is assigned here, so nothing is left at QColor's default.
ThemePalette makeLight()
{
    ThemePalette p;
    p.isDark = false;
    p.window = QColor(0xf7f8fa);
    p.surface = QColor(0xffffff);
    p.hover = QColor(0xeceef2);
    p.border = QColor(0xe3e6eb);
    p.borderStrong = QColor(0xcfd4db);
    p.text = QColor(0x161a20);
    p.mutedText = QColor(0x5c6675);
    p.subtleText = QColor(0x8a94a3);
    p.accent = QColor(0x0f766e);
    p.accentHover = QColor(0x115e59);
    p.accentPressed = QColor(0x134e4a);
    p.accentText = QColor(0xffffff);
    p.selection = QColor(0xccfbf1);
    p.selectionText = QColor(0x134e4a);
    p.tooltip = QColor(0x1f242b);
    p.tooltipText = QColor(0xf5f6f8);
    p.scrollHandle = QColor(0xc9ced6);
    p.onSignal = QColor(0xffffff);
    p.danger = QColor(0xdc2626);
    p.dangerHover = QColor(0xb91c1c);
    p.success = QColor(0x16a34a);
    p.favorite = QColor(0xf59e0b);
    // The toast entries follow the field order of ToastColors: background, border, title, text,
    // icon.
    p.plainToast = { QColor(0xffffff), QColor(0xe3e6eb), QColor(0x161a20), QColor(0x5c6675), QColor(0x0f766e) };
    p.infoToast = { QColor(0xf0f6ff), QColor(0xd3e3fd), QColor(0x1e4fb8), QColor(0x3d5a8f), QColor(0x2563eb) };
    p.successToast = { QColor(0xeffaf3), QColor(0xc9ecd6), QColor(0x166534), QColor(0x36664a), QColor(0x16a34a) };
    p.errorToast = { QColor(0xfef3f2), QColor(0xf9d2cf), QColor(0xb42318), QColor(0x8f3a33), QColor(0xdc2626) };
    return p;
}

// The dark set assigns the same fields in the same order, so toPalette() and styleSheet() treat
// both themes alike.
ThemePalette makeDark()
{
    ThemePalette p;
    p.isDark = true;
    p.window = QColor(0x121417);
    p.surface = QColor(0x1b1e23);
    p.hover = QColor(0x262a30);
    p.border = QColor(0x2b3037);
    p.borderStrong = QColor(0x3a4048);
    p.text = QColor(0xe8eaed);
    p.mutedText = QColor(0x9aa3ae);
    p.subtleText = QColor(0x6e7782);
    p.accent = QColor(0x14b8a6);
    p.accentHover = QColor(0x2dd4bf);
    p.accentPressed = QColor(0x0d9488);
    p.accentText = QColor(0x04201d);
    p.selection = QColor(0x134e4a);
    p.selectionText = QColor(0xccfbf1);
    p.tooltip = QColor(0x2a2f36);
    p.tooltipText = QColor(0xe8eaed);
    p.scrollHandle = QColor(0x3a4048);
    p.onSignal = QColor(0x0b0d10);
    p.danger = QColor(0xef4444);
    p.dangerHover = QColor(0xf87171);
    p.success = QColor(0x4ade80);
    p.favorite = QColor(0xfbbf24);
    p.plainToast = { QColor(0x1f2329), QColor(0x2f353d), QColor(0xe8eaed), QColor(0x9aa3ae), QColor(0x14b8a6) };
    p.infoToast = { QColor(0x0f1b2d), QColor(0x1d3354), QColor(0x93c5fd), QColor(0xa9c0e0), QColor(0x60a5fa) };
    p.successToast = { QColor(0x0e2118), QColor(0x1b4030), QColor(0x86efac), QColor(0xa3d2b5), QColor(0x4ade80) };
    p.errorToast = { QColor(0x2a1215), QColor(0x522026), QColor(0xfca5a5), QColor(0xe0b0ac), QColor(0xf87171) };
    return p;
}

QString css(const QColor& c)
{
    // Opaque colours become #rrggbb. Any other alpha is written as rgba() with all four parts from
    // 0 to 255, for example QColor(0, 0, 0, 60) gives rgba(0, 0, 0, 60).
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Replaces every "@name" of `sheet` with a colour; longer names first, so "@accentHover" is not
// read as "@accent" followed by "Hover".
QString fill(QString sheet, QList<std::pair<QString, QColor>> colors)
{
    // Other names that need this order: @borderStrong before @border, @selectionText before
    // @selection, @tooltipText before @tooltip. Two names of equal length cannot be prefixes of
    // each other, so the sort need not be stable.
    std::sort(
        colors.begin(), colors.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [name, color] : colors)
        sheet.replace(QLatin1Char('@') + name, css(color));
    return sheet;
}

QString toastRules(const QString& kind, const ThemePalette::ToastColors& c, const ThemePalette& p)
{
    // The plain kind passes an empty string and gets bare selectors such as QFrame#toast. Any
    // other kind gets an attribute selector appended, for example QFrame#toast[kind="info"], which
    // matches only widgets whose kind property is info.
    const QString sel = kind.isEmpty() ? QString() : QStringLiteral("[kind=\"%1\"]").arg(kind);
    // The action button's hover shade moves away from the background: 15 percent lighter on dark,
    // 15 percent darker on light.
    const QColor actionHover = p.isDark ? c.icon.lighter(115) : c.icon.darker(115);
    const bool plain = kind.isEmpty();
    // Text on the icon-coloured action button: accentText for plain toasts, onSignal for the other
    // kinds.
    const QColor actionText = plain ? p.accentText : p.onSignal;
    // %1 is the selector suffix and appears in every rule; %2 to %8 are the colours, in argument
    // order.
    return QStringLiteral("QFrame#toast%1 { background-color: %2; border: 1px solid %3; border-radius: 10px; }\n"
                          "QLabel#toastTitle%1 { color: %4; }\n"
                          "QLabel#toastDescription%1 { color: %5; }\n"
                          "QPushButton#toastAction%1 { background-color: %6; color: %7; border: none; }\n"
                          "QPushButton#toastAction%1:hover { background-color: %8; }\n")
        .arg(sel, css(c.background), css(c.border), css(c.title), css(c.text), css(c.icon), css(actionText),
            css(actionHover));
}

} // namespace

const ThemePalette& ThemePalette::light()
{
    // Built on the first call; later calls return the same object, so callers may keep the
    // reference for the life of the program.
    static const ThemePalette p = makeLight();
    return p;
}

const ThemePalette& ThemePalette::dark()
{
    static const ThemePalette p = makeDark();
    return p;
}

const ThemePalette& ThemePalette::matching(const QPalette& palette)
{
    // QColor lightness runs from 0 to 255. A window colour below 128 picks the dark set; anything
    // else picks the light one.
    return palette.color(QPalette::Window).lightness() < 128 ? dark() : light();
}

const ThemePalette::ToastColors& ThemePalette::toast(ToastKind kind) const
{
    switch (kind) {
    case ToastKind::Plain:
        return plainToast;
    case ToastKind::Info:
        return infoToast;
    case ToastKind::Success:
        return successToast;
    case ToastKind::Error:
        return errorToast;
    }
    // Reached only for a value outside the four enumerators; it falls back to the plain colours.
    return plainToast;
}

QPalette ThemePalette::toPalette() const
{
    QPalette pal;
    pal.setColor(QPalette::Window, window);
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Base, surface);
    pal.setColor(QPalette::AlternateBase, hover);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::Button, surface);
    pal.setColor(QPalette::ButtonText, text);
    pal.setColor(QPalette::BrightText, onSignal);
    pal.setColor(QPalette::Highlight, accent);
    pal.setColor(QPalette::HighlightedText, accentText);
    pal.setColor(QPalette::Link, accent);
    pal.setColor(QPalette::LinkVisited, accentPressed);
    pal.setColor(QPalette::ToolTipBase, tooltip);
    pal.setColor(QPalette::ToolTipText, tooltipText);
    pal.setColor(QPalette::PlaceholderText, subtleText);
    // Light, Midlight and Dark differ by theme. On dark they come from the border colours and a
    // darkened window; on light they come from surface, hover and a darkened strong border.
    pal.setColor(QPalette::Light, isDark ? borderStrong : surface);
    pal.setColor(QPalette::Midlight, isDark ? border : hover);
    pal.setColor(QPalette::Mid, borderStrong);
    pal.setColor(QPalette::Dark, isDark ? window.darker(130) : borderStrong.darker(120));
    // Shadow is black, with alpha 160 on dark and 60 on light.
    pal.setColor(QPalette::Shadow, QColor(0, 0, 0, isDark ? 160 : 60));
    // The group-less setColor calls above set every colour group. These lines must come after
    // them, and they override only the Disabled group.
    for (QPalette::ColorRole role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        pal.setColor(QPalette::Disabled, role, subtleText);
    pal.setColor(QPalette::Disabled, QPalette::Highlight, borderStrong);
    return pal;
}

QString ThemePalette::styleSheet() const
{
    // Sizes, radii and spacing are shared by both themes; "@name" stands for a colour of this one.
    static const QString base = QStringLiteral(R"(
QWidget#appRoot, QWidget#loadingScreen, QStackedWidget#screens, QDialog { background-color: @window; }
QDialog { border: 1px solid @borderStrong; }
QToolTip { background-color: @tooltip; color: @tooltipText; border: 1px solid @tooltip; border-radius: 6px;
           padding: 4px 8px; }

QPushButton { background-color: @surface; color: @text; border: 1px solid @borderStrong; border-radius: 8px;
              padding: 6px 14px; min-height: 18px; }
QPushButton:hover { background-color: @hover; }
QPushButton:pressed { background-color: @border; }
QPushButton:focus { border-color: @accent; }
QPushButton:disabled { color: @subtleText; background-color: @window; border-color: @border; }
QPushButton[primary="true"] { background-color: @accent; color: @accentText; border: 1px solid @accent;
                              font-weight: 600; }
QPushButton[primary="true"]:hover { background-color: @accentHover; border-color: @accentHover; }
QPushButton[primary="true"]:pressed { background-color: @accentPressed; border-color: @accentPressed; }
QPushButton[primary="true"]:disabled { background-color: @border; border-color: @border; color: @subtleText; }
QPushButton[danger="true"] { background-color: @danger; color: @onSignal; border: 1px solid @danger; font-weight: 600; }
QPushButton[danger="true"]:hover { background-color: @dangerHover; border-color: @dangerHover; }
QPushButton[danger="true"]:disabled { background-color: @border; border-color: @border; color: @subtleText; }

QToolButton { background-color: transparent; color: @text; border: none; border-radius: 6px; padding: 4px; }
QToolButton:hover { background-color: @hover; }
QToolButton:pressed { background-color: @border; }

QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDateEdit, QTimeEdit, QComboBox {
    background-color: @surface; color: @text; border: 1px solid @borderStrong; border-radius: 8px;
    padding: 6px 10px; selection-background-color: @selection; selection-color: @selectionText; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QDateEdit:focus, QTimeEdit:focus,
QComboBox:focus { border-color: @accent; }
QLineEdit:disabled, QComboBox:disabled { color: @subtleText; background-color: @window; }

QMenu { background-color: @surface; color: @text; border: 1px solid @border; border-radius: 8px; padding: 4px; }
QMenu::item { padding: 6px 24px 6px 12px; border-radius: 6px; }
QMenu::item:selected { background-color: @hover; }
QMenu::item:disabled { color: @subtleText; }
QMenu::separator { height: 1px; background-color: @border; margin: 4px 8px; }

QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar::handle:vertical { background-color: @scrollHandle; border-radius: 3px; min-height: 28px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle:horizontal { background-color: @scrollHandle; border-radius: 3px; min-width: 28px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QFrame#hairline { background-color: @border; border: none; }
QLabel#toastTitle { font-weight: 600; }
QPushButton#toastAction { border-radius: 6px; padding: 5px 10px; min-height: 0; font-weight: 600; }
)");

    // The template is a static string built once; substitution runs on every call, on a copy of
    // it.
    QString sheet = fill(base,
        { { QStringLiteral("window"), window }, { QStringLiteral("surface"), surface },
            { QStringLiteral("hover"), hover }, { QStringLiteral("border"), border },
            { QStringLiteral("borderStrong"), borderStrong }, { QStringLiteral("text"), text },
            { QStringLiteral("mutedText"), mutedText }, { QStringLiteral("subtleText"), subtleText },
            { QStringLiteral("accent"), accent }, { QStringLiteral("accentHover"), accentHover },
            { QStringLiteral("accentPressed"), accentPressed }, { QStringLiteral("accentText"), accentText },
            { QStringLiteral("selection"), selection }, { QStringLiteral("selectionText"), selectionText },
            { QStringLiteral("tooltip"), tooltip }, { QStringLiteral("tooltipText"), tooltipText },
            { QStringLiteral("scrollHandle"), scrollHandle }, { QStringLiteral("onSignal"), onSignal },
            { QStringLiteral("danger"), danger }, { QStringLiteral("dangerHover"), dangerHover },
            { QStringLiteral("success"), success }, { QStringLiteral("favorite"), favorite } });
    // The plain rules come first, with bare selectors. The kind blocks after them have more
    // specific selectors, so they take precedence only on widgets of their kind.
    sheet += toastRules(QString(), plainToast, *this);
    sheet += toastRules(QStringLiteral("info"), infoToast, *this);
    sheet += toastRules(QStringLiteral("success"), successToast, *this);
    sheet += toastRules(QStringLiteral("error"), errorToast, *this);
    return sheet;
}

} // namespace dorvik

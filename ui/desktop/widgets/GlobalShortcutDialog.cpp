#include "ui/desktop/widgets/GlobalShortcutDialog.h"

#include "ui/common/HostApi.h"
#include "ui/common/Platform.h"
#include "ui/common/PreferenceStore.h"
#include "ui/common/widgets/DialogFrame.h"
#include "ui/common/widgets/ThemePalette.h"
#include "ui/desktop/HotkeyPreference.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroTask>

#include <functional>
#include <utility>

namespace dorvik {

namespace {

// The large field that shows the candidate and takes every key press while it has the focus; only
// Escape passes on, to the dialog.
class ShortcutCapture final : public QWidget {
public:
    ShortcutCapture(std::function<void(QKeyEvent*)> onKey, QWidget* parent)
        : QWidget(parent)
        , m_onKey(std::move(onKey))
    {
        setObjectName(QStringLiteral("shortcutCapture"));
        setFocusPolicy(Qt::StrongFocus);
        setMinimumHeight(76);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        QFont large = font();
        large.setPointSizeF(large.pointSizeF() * 1.5);
        large.setWeight(QFont::DemiBold);
        setFont(large);
    }

    void setText(const QString& text)
    {
        m_text = text;
        setAccessibleDescription(text);
        update();
    }
    [[nodiscard]] const QString& text() const { return m_text; }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            // Shortcuts of the window must not fire while a combination is being pressed here.
            if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape) {
                event->accept();
                return true;
            }
        } else if (event->type() == QEvent::KeyPress) {
            // Straight to the handler: QWidget::event would move the focus on Tab and Back-tab.
            keyPressEvent(static_cast<QKeyEvent*>(event));
            return event->isAccepted();
        }
        return QWidget::event(event);
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Escape) {
            event->ignore();
            return;
        }
        event->accept();
        m_onKey(event);
    }

    void focusInEvent(QFocusEvent* event) override
    {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QWidget::focusOutEvent(event);
        update();
    }

    void paintEvent(QPaintEvent*) override
    {
        const ThemePalette& theme = ThemePalette::matching(palette());
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal pen = hasFocus() ? 2.0 : 1.0;
        const QRectF frame = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
        painter.setPen(QPen(hasFocus() ? theme.accent : theme.borderStrong, pen));
        painter.setBrush(theme.surface);
        painter.drawRoundedRect(frame, 10, 10);
        painter.setPen(theme.text);
        painter.drawText(rect().adjusted(12, 0, -12, 0), Qt::AlignCenter | Qt::TextSingleLine, m_text);
    }

private:
    std::function<void(QKeyEvent*)> m_onKey;
    QString m_text;
};

QPushButton* dialogButton(const QString& text, const char* objectName, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1StringView(objectName));
    button->setAccessibleName(text);
    return button;
}

// Asks the host about `accelerator` and shows the answer on the dialog, if it is still open. A host
// that cannot answer leaves the line hidden.
QCoro::Task<> askDesktop(HostApi& host, QString accelerator, QPointer<GlobalShortcutDialog> dialog,
    std::function<void(GlobalShortcutDialog&, const GlobalShortcutInfo&)> show)
{
    try {
        const GlobalShortcutInfo info = co_await host.describeGlobalShortcut(std::move(accelerator));
        if (dialog)
            show(*dialog, info);
    } catch (...) {
    }
}

} // namespace

QString GlobalShortcutDialog::desktopNoteText(const GlobalShortcutInfo& info)
{
    if (!info.unavailable.isEmpty())
        return tr("This desktop doesn't let apps set a global shortcut, so this one won't work here.");
    if (!info.setByDesktop)
        return {};
    if (!info.registered)
        return tr("Your desktop decides which keys run the shortcut and may ask you first. You can change them "
                  "later in your desktop's keyboard shortcut settings.");
    if (info.trigger.isEmpty())
        return tr("Your desktop hasn't assigned keys to the shortcut yet. Assign them in your desktop's keyboard "
                  "shortcut settings.");
    return tr("Your desktop runs the shortcut with %1. Change the keys in your desktop's keyboard shortcut settings.")
        .arg(info.trigger);
}

GlobalShortcutDialog::GlobalShortcutDialog(PreferenceStore& preferences, QWidget* parent)
    : GlobalShortcutDialog(preferences, nullptr, parent)
{
}

GlobalShortcutDialog::GlobalShortcutDialog(PreferenceStore& preferences, HostApi* host, QWidget* parent)
    : QDialog(parent)
    , m_preferences(preferences)
{
    setObjectName(QStringLiteral("globalShortcutDialog"));
    frameDialog(this, tr("Global shortcut"));
    setMinimumWidth(320);
    setMaximumWidth(380);

    QVBoxLayout* layout = dialogBody(this,
        tr("Press the key combination to summon Dorvik and toggle the timer from any app. Include at least one "
           "modifier."));
    layout->addSpacing(4);

    auto* capture = new ShortcutCapture(
        [this](QKeyEvent* event) {
            if (const std::optional<QString> recorded = hotkey::record(event->key(), event->modifiers()))
                setCandidate(*recorded);
        },
        this);
    capture->setAccessibleName(tr("Shortcut"));
    m_capture = capture;
    layout->addWidget(m_capture);
    m_desktopNote = new QLabel(this);
    m_desktopNote->setObjectName(QStringLiteral("shortcutDesktopNote"));
    m_desktopNote->setWordWrap(true);
    m_desktopNote->setTextFormat(Qt::PlainText);
    QFont small = m_desktopNote->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_desktopNote->setFont(small);
    m_desktopNote->hide();
    layout->addWidget(m_desktopNote);
    layout->addSpacing(8);

    QPushButton* reset = dialogButton(tr("Reset to default"), "resetToDefault", this);
    connect(reset, &QPushButton::clicked, this, &GlobalShortcutDialog::resetToDefault);
    QPushButton* save = cancelSaveRow(this, layout, reset, { .enterOnCancelCancels = true }).save;
    connect(save, &QPushButton::clicked, this, &GlobalShortcutDialog::save);

    // The capture area keeps every key, Tab included, so the keyboard needs another way to the
    // buttons: a click beside the capture area gives the focus to the dialog, from where Tab walks to
    // Reset to default, Cancel and Save before it comes back to the capture area, and Enter saves.
    setFocusPolicy(Qt::ClickFocus);
    setTabOrder(save, m_capture);

    setCandidate(hotkey::read(m_preferences));
    m_capture->setFocus();
    // Asked now, before showing sets the registered hotkey aside.
    if (host) {
        askDesktop(*host, m_candidate, this,
            [](GlobalShortcutDialog& dialog, const GlobalShortcutInfo& info) { dialog.showDesktopNote(info); });
    }
}

void GlobalShortcutDialog::showDesktopNote(const GlobalShortcutInfo& info)
{
    const QString text = desktopNoteText(info);
    m_desktopNote->setText(text);
    m_desktopNote->setAccessibleName(text);
    m_desktopNote->setVisible(!text.isEmpty());
    adjustSize();
}

GlobalShortcutDialog::~GlobalShortcutDialog()
{
    // Deleted without being closed (its screen goes): the hotkey is not left set aside.
    stopRecording();
}

void GlobalShortcutDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_recording) {
        m_recording = true;
        m_preferences.announce(hotkey::recordingStarted);
    }
}

void GlobalShortcutDialog::done(int result)
{
    // After a save or a reset has been announced, so the combination that now applies is the one
    // registered again.
    stopRecording();
    QDialog::done(result);
}

void GlobalShortcutDialog::stopRecording()
{
    if (std::exchange(m_recording, false))
        m_preferences.announce(hotkey::recordingEnded);
}

void GlobalShortcutDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape closes whatever modifiers come with it, even though it is a key an accelerator may use.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

void GlobalShortcutDialog::setCandidate(const QString& accelerator)
{
    m_candidate = accelerator;
    static_cast<ShortcutCapture*>(m_capture)->setText(shortcutDisplayText(accelerator));
}

void GlobalShortcutDialog::save()
{
    const QString accelerator = m_candidate;
    hotkey::write(m_preferences, accelerator);
    Q_EMIT changed(accelerator);
    accept();
}

void GlobalShortcutDialog::resetToDefault()
{
    hotkey::reset(m_preferences);
    Q_EMIT changed(hotkey::read(m_preferences));
    accept();
}

} // namespace dorvik

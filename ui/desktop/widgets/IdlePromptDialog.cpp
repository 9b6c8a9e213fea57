#include "ui/desktop/widgets/IdlePromptDialog.h"

#include "ui/common/TaskFailures.h"
#include "ui/common/widgets/DialogFrame.h"
#include "ui/desktop/IdlePrompt.h"
#include "ui/tracking/TimeFormats.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace dorvik {

namespace {

// The dialog's close control: a cross, reached with Tab, with a ring while it has the focus.
class CloseControl final : public QAbstractButton {
public:
    explicit CloseControl(QWidget* parent)
        : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("idlePromptClose"));
        setAccessibleName(IdlePromptDialog::tr("Close"));
        setToolTip(IdlePromptDialog::tr("Close"));
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::ArrowCursor);
        setAttribute(Qt::WA_Hover);
        setFixedSize(24, 24);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor glyph = palette().color(QPalette::WindowText);
        if (isEnabled() && (underMouse() || isDown())) {
            QColor fill = glyph;
            fill.setAlphaF(isDown() ? 0.16f : 0.08f);
            p.setPen(Qt::NoPen);
            p.setBrush(fill);
            p.drawRoundedRect(QRectF(rect()), 6, 6);
        }
        if (hasFocus()) {
            p.setPen(QPen(palette().color(QPalette::Highlight), 1.0));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
        if (!isEnabled())
            glyph.setAlphaF(0.4f);
        const QPointF c(width() / 2.0, height() / 2.0);
        const qreal h = 4.0;
        p.setPen(QPen(glyph, 1.0, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(c.x() - h, c.y() - h), QPointF(c.x() + h, c.y() + h));
        p.drawLine(QPointF(c.x() - h, c.y() + h), QPointF(c.x() + h, c.y() - h));
    }
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
            update();
        return QAbstractButton::event(event);
    }
};

// Lies over the whole window, under the dialog: it dims what the question stands over, keeps the
// pointer off it, and a press on it is a click outside the dialog.
class Backdrop final : public QWidget {
public:
    Backdrop(QWidget* window, QDialog& dialog)
        : QWidget(window)
        , m_dialog(&dialog)
    {
        setObjectName(QStringLiteral("idlePromptBackdrop"));
        setFocusPolicy(Qt::NoFocus);
        setGeometry(window->rect());
    }

protected:
    bool event(QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            event->accept();
            if (m_dialog && m_dialog->isVisible())
                m_dialog->reject();
            return true;
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            event->accept();
            return true;
        default:
            return QWidget::event(event);
        }
    }

    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(0, 0, 0, 56)); }

private:
    QPointer<QDialog> m_dialog;
};

} // namespace

IdlePromptDialog::IdlePromptDialog(IdlePrompt& prompt, QWidget* parent)
    : QDialog(parent)
    , m_prompt(prompt)
{
    const IdlePeriod period = prompt.period().value_or(IdlePeriod {});
    const QString idle = formatCompactDuration(static_cast<double>(period.seconds()));
    const QString since = formatTimeOfDaySpaced(period.idleStartedAt);

    setObjectName(QStringLiteral("idlePromptDialog"));
    frameDialog(this, tr("You were idle for ") + idle);
    setMinimumWidth(320);
    setMaximumWidth(380);
    if (parent) {
        // A sheet inside the window it stands over; see the class comment.
        setWindowFlags(Qt::Widget);
        setAutoFillBackground(true);
        parent->installEventFilter(this);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    auto* top = new QHBoxLayout;
    top->addWidget(dialogHeading(windowTitle(), this), 1);
    layout->addLayout(top);
    m_question = tr("No keyboard or mouse activity since") + QLatin1Char(' ') + since + tr(". The timer kept running.");
    m_text = new QLabel(m_question, this);
    m_text->setObjectName(QStringLiteral("dialogText"));
    m_text->setWordWrap(true);
    layout->addWidget(m_text);
    layout->addSpacing(6);

    QPushButton* keep = addButton(m_answers, QStringLiteral("keepTime"), tr("Keep the time"), true);
    connect(keep, &QPushButton::clicked, this, [this] { m_prompt.keepTime(); });
    QPushButton* discard
        = addButton(m_answers, QStringLiteral("discardIdle"), tr("Discard ") + idle + tr(" and keep tracking"));
    connect(discard, &QPushButton::clicked, this, [this] { ignoreFailure(m_prompt.discardIdleTime()); });
    if (prompt.offersSplit()) {
        QPushButton* split
            = addButton(m_answers, QStringLiteral("endAtIdleStart"), tr("End at ") + since + tr(", start fresh"));
        split->setToolTip(
            tr("Ends this entry at the idle start and begins a new one now, keeping start/end times accurate"));
        connect(split, &QPushButton::clicked, this, [this] { ignoreFailure(m_prompt.endAtIdleStartAndStartFresh()); });
    }
    QPushButton* stop = addButton(m_answers, QStringLiteral("stopAtIdleStart"), tr("Stop timer at ") + since);
    connect(stop, &QPushButton::clicked, this, [this] { ignoreFailure(m_prompt.stopAtIdleStart()); });

    // What is left of an answer whose timer stopped: finish it, or leave the entry as it is.
    QPushButton* retry = addButton(m_finishing, QStringLiteral("finishAnswer"), tr("Try again"), true);
    connect(retry, &QPushButton::clicked, this, [this] { ignoreFailure(m_prompt.finishAnswer()); });
    QPushButton* leave = addButton(m_finishing, QStringLiteral("closeUnfinished"), tr("Close"));
    connect(leave, &QPushButton::clicked, this, [this] { m_prompt.keepTime(); });
    for (QPushButton* button : std::as_const(m_answers))
        layout->addWidget(button);
    for (QPushButton* button : std::as_const(m_finishing))
        layout->addWidget(button);

    // Made last so that Tab reaches it after the buttons.
    m_close = new CloseControl(this);
    top->addWidget(m_close, 0, Qt::AlignTop);
    connect(m_close, &QAbstractButton::clicked, this, &IdlePromptDialog::reject);

    connect(&prompt, &IdlePrompt::busyChanged, this, &IdlePromptDialog::setBusy);
    connect(&prompt, &IdlePrompt::unfinishedChanged, this, &IdlePromptDialog::showQuestion);
    connect(&prompt, &IdlePrompt::periodChanged, this, [this] {
        if (!m_prompt.period())
            done(QDialog::Accepted);
    });
    showQuestion();
    setBusy(prompt.isBusy());
    keep->setFocus();
}

IdlePromptDialog::~IdlePromptDialog()
{
    // Deleted while shown (at sign-out): no hideEvent reaches this class any more, and the backdrop
    // belongs to the window, which stays.
    delete m_backdrop.data();
}

QPushButton* IdlePromptDialog::addButton(
    QList<QPushButton*>& group, const QString& objectName, const QString& text, bool primary)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    button->setAutoDefault(true);
    if (primary)
        button->setProperty("primary", true);
    group.append(button);
    return button;
}

QList<QPushButton*> IdlePromptDialog::buttons() const
{
    return m_prompt.isUnfinished() ? m_finishing : m_answers;
}

void IdlePromptDialog::showQuestion()
{
    const bool unfinished = m_prompt.isUnfinished();
    m_text->setText(unfinished ? m_prompt.unfinishedText() : m_question);
    for (QPushButton* button : std::as_const(m_answers))
        button->setVisible(!unfinished);
    for (QPushButton* button : std::as_const(m_finishing))
        button->setVisible(unfinished);
    // Enter carries out the first button shown: "Keep the time", or "Try again".
    QPushButton* first = buttons().first();
    first->setDefault(true);
    if (isVisible() && !hasFocusInside())
        first->setFocus();
    place();
}

bool IdlePromptDialog::hasFocusInside() const
{
    const QWidget* focus = QApplication::focusWidget();
    return focus && focus != this && focus->isVisible() && focus->isEnabled() && isAncestorOf(focus);
}

void IdlePromptDialog::place()
{
    if (isWindow() || !parentWidget())
        return;
    adjustSize();
    const QRect area = parentWidget()->rect();
    move(area.center() - rect().center());
    if (m_backdrop)
        m_backdrop->setGeometry(area);
}

bool IdlePromptDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QDialog::eventFilter(watched, event);
}

bool IdlePromptDialog::focusNextPrevChild(bool next)
{
    if (isWindow())
        return QDialog::focusNextPrevChild(next);
    // Tab goes round the dialog's own controls, never into the window beneath.
    QList<QWidget*> chain;
    for (QWidget* w = nextInFocusChain(); w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            chain.append(w);
    }
    if (chain.isEmpty())
        return false;
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype count = chain.size();
    const qsizetype to = at < 0 ? (next ? 0 : count - 1) : (at + (next ? 1 : count - 1)) % count;
    chain.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void IdlePromptDialog::setBusy(bool busy)
{
    // Meanwhile the dialog itself holds the keyboard, so that Escape still lands here (and is refused).
    if (busy && isVisible() && hasFocusInside())
        setFocus(Qt::OtherFocusReason);
    for (QPushButton* button : std::as_const(m_answers))
        button->setEnabled(!busy);
    for (QPushButton* button : std::as_const(m_finishing))
        button->setEnabled(!busy);
    m_close->setEnabled(!busy);
    // The focus comes back to the first button once the answer is over.
    if (!busy && isVisible() && !hasFocusInside())
        buttons().first()->setFocus();
}

void IdlePromptDialog::reject()
{
    // Escape, the close control and a click outside keep the time — but not while an answer is being
    // carried out or the timer is starting or stopping.
    if (m_prompt.isBusy())
        return;
    m_prompt.keepTime();
    QDialog::reject();
}

void IdlePromptDialog::setVisible(bool visible)
{
    // A sheet is no window for Qt to make modal: the backdrop holds the window instead.
    if (visible && !isWindow())
        setWindowModality(Qt::NonModal);
    QDialog::setVisible(visible);
}

void IdlePromptDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (isWindow())
        return;
    if (!m_backdrop) {
        m_previousFocus = QApplication::focusWidget();
        m_backdrop = new Backdrop(parentWidget(), *this);
        m_backdrop->show();
    }
    m_backdrop->raise();
    raise();
    place();
    if (!hasFocusInside())
        buttons().first()->setFocus(Qt::ActiveWindowFocusReason);
}

void IdlePromptDialog::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Not deleted here: the press that closed the dialog may still be in the backdrop's hands.
    if (m_backdrop) {
        m_backdrop->hide();
        m_backdrop->deleteLater();
        m_backdrop.clear();
    }
    // The window beneath gets its keyboard focus back where it was.
    if (m_previousFocus && m_previousFocus->isVisible())
        m_previousFocus->setFocus(Qt::OtherFocusReason);
    m_previousFocus.clear();
}

} // namespace dorvik

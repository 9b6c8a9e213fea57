#include "ui/desktop/widgets/IdlePromptDialog.h"

#include "ui/common/TaskFailures.h"
#include "ui/common/widgets/DialogFrame.h"
#include "ui/desktop/IdlePrompt.h"
#include "ui/tracking/TimeFormats.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace dorvik {

IdlePromptDialog::IdlePromptDialog(IdlePrompt& prompt, QWidget* parent)
    : QDialog(parent)
    , m_prompt(prompt)
{
    const IdlePeriod period = prompt.period().value_or(IdlePeriod{});
    const QString idle = formatCompactDuration(static_cast<double>(period.seconds()));
    const QString since = formatTimeOfDaySpaced(period.idleStartedAt);

    setObjectName(QStringLiteral("idlePromptDialog"));
    frameDialog(this, tr("You were idle for ") + idle);
    setMinimumWidth(320);
    setMaximumWidth(380);

    QVBoxLayout* layout = dialogBody(
        this, tr("No keyboard or mouse activity since") + QLatin1Char(' ') + since + tr(". The timer kept running."));
    layout->addSpacing(6);

    QPushButton* keep = addButton(QStringLiteral("keepTime"), tr("Keep the time"), true);
    connect(keep, &QPushButton::clicked, this, [this] { m_prompt.keepTime(); });
    QPushButton* discard = addButton(QStringLiteral("discardIdle"), tr("Discard ") + idle + tr(" and keep tracking"));
    connect(discard, &QPushButton::clicked, this, [this] { ignoreFailure(m_prompt.discardIdleTime()); });
    if (prompt.offersSplit()) {
        QPushButton* split = addButton(QStringLiteral("endAtIdleStart"), tr("End at ") + since + tr(", start fresh"));
        split->setToolTip(tr("Ends this entry at the idle start and begins a new one now, keeping start/end times accurate"));
        connect(split, &QPushButton::clicked, this, [this] { ignoreFailure(m_prompt.endAtIdleStartAndStartFresh()); });
    }
    QPushButton* stop = addButton(QStringLiteral("stopAtIdleStart"), tr("Stop timer at ") + since);
    connect(stop, &QPushButton::clicked, this, [this] { ignoreFailure(m_prompt.stopAtIdleStart()); });
    for (QPushButton* button : std::as_const(m_buttons))
        layout->addWidget(button);

    connect(&prompt, &IdlePrompt::busyChanged, this, &IdlePromptDialog::setBusy);
    connect(&prompt, &IdlePrompt::periodChanged, this, [this] {
        if (!m_prompt.period())
            done(QDialog::Accepted);
    });
    setBusy(prompt.isBusy());
    keep->setFocus();
}

QPushButton* IdlePromptDialog::addButton(const QString& objectName, const QString& text, bool primary)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    button->setAutoDefault(true);
    if (primary) {
        button->setProperty("primary", true);
        button->setDefault(true);
    }
    m_buttons.append(button);
    return button;
}

void IdlePromptDialog::setBusy(bool busy)
{
    for (QPushButton* button : std::as_const(m_buttons))
        button->setEnabled(!busy);
}

void IdlePromptDialog::reject()
{
    // Escape and the close control keep the time — but not while an answer is being carried out.
    if (m_prompt.isBusy())
        return;
    m_prompt.keepTime();
    QDialog::reject();
}

} // namespace dorvik

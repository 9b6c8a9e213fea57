/*
 * Runs the dialog that sets a custom idle threshold in whole minutes. The constructor lays out a
 * minutes field filled in from the stored threshold. Save checks the entry, stores it, reports it
 * through saved and accepts. The field takes up to six digits and nothing else, so an out-of-range
 * number always reaches save, which can explain it with a toast.
 */
#include "ui/desktop/widgets/IdleThresholdDialog.h"

#include "ui/common/Toasts.h"
#include "ui/common/widgets/DialogFrame.h"
#include "ui/desktop/ReminderPreferences.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <cmath>

namespace dorvik {

IdleThresholdDialog::IdleThresholdDialog(PreferenceStore& preferences, Toasts& toasts, QWidget* parent)
    : QDialog(parent)
    , m_preferences(preferences)
    , m_toasts(toasts)
{
    setObjectName(QStringLiteral("idleThresholdDialog"));
    frameDialog(this, tr("Idle detection"));
    setMinimumWidth(320);

    QVBoxLayout* layout = dialogBody(
        this, tr("Ask what to do after this many minutes without keyboard or mouse activity while a timer runs."));

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* after = new QLabel(tr("After"), this);
    m_minutes = new QLineEdit(this);
    m_minutes->setObjectName(QStringLiteral("idleMinutes"));
    m_minutes->setAccessibleName(tr("Minutes without activity"));
    // Whole numbers only; the range is checked on Save so that a wrong value can be explained.
    m_minutes->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,6}")), m_minutes));
    m_minutes->setMaximumWidth(90);
    // A stored threshold of zero or less leaves the field empty; a fractional one is rounded up,
    // so 2.5 shows as 3.
    const double current = idleThreshold::read(preferences);
    if (current > 0)
        m_minutes->setText(QString::number(std::ceil(current)));
    after->setBuddy(m_minutes);
    row->addWidget(after);
    row->addWidget(m_minutes);
    row->addWidget(new QLabel(tr("minutes"), this));
    row->addStretch(1);
    layout->addLayout(row);
    layout->addSpacing(8);

    connect(cancelSaveRow(this, layout).save, &QPushButton::clicked, this, &IdleThresholdDialog::save);

    m_minutes->setFocus();
    m_minutes->selectAll();
}

void IdleThresholdDialog::save()
{
    bool ok = false;
    // An empty field fails toInt and so gets the toast; six digits always fit in an int.
    const int minutes = m_minutes->text().toInt(&ok);
    if (!ok || minutes < idleThreshold::customMinimum || minutes > idleThreshold::customMaximum) {
        // The message names the bounds as literal text, so it has to follow customMinimum and
        // customMaximum if they change.
        m_toasts.error(tr("Enter a number of minutes between 1 and 720"));
        m_minutes->setFocus();
        return;
    }
    idleThreshold::write(m_preferences, minutes);
    // The int widens to the signal's double.
    Q_EMIT saved(minutes);
    accept();
}

} // namespace dorvik

/*
 * Keeps one guarded dialog pointer per kind, indexed by the enum's value. open fills the slot, the
 * finished connection empties it, and the destructor deletes whatever is still open.
 */
#include "ui/desktop/widgets/ScreenDialogs.h"

#include <QDialog>

namespace dorvik {

ScreenDialogs::ScreenDialogs(QObject* parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("screenDialogs"));
}

ScreenDialogs::~ScreenDialogs()
{
    // Closed slots hold null, and deleting null does nothing.
    for (const QPointer<QDialog>& dialog : m_open)
        delete dialog.data();
}

QDialog* ScreenDialogs::open(Kind kind, const std::function<QDialog*()>& make)
{
    if (isOpen(kind))
        return nullptr;
    QDialog* dialog = make();
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const auto slot = static_cast<std::size_t>(kind);
    m_open[slot] = dialog;
    // The flag clears as the dialog closes, not only once its deletion has come round.
    connect(dialog, &QDialog::finished, this, [this, slot, dialog] {
        // Clears the slot only while it still holds this very dialog.
        if (m_open[slot] == dialog)
            m_open[slot].clear();
    });
    dialog->open();
    return dialog;
}

bool ScreenDialogs::isOpen(Kind kind) const
{
    return !m_open[static_cast<std::size_t>(kind)].isNull();
}

QDialog* ScreenDialogs::dialog(Kind kind) const
{
    return m_open[static_cast<std::size_t>(kind)].data();
}

} // namespace dorvik

/*
 * Keeps three line edits in step with a LinkedTimeFields value. Only textEdited, which fires on
 * user input and not on setText, feeds the matching setter. show then writes the fields' three
 * texts to the other two edits. Because show uses setText, its own writes never loop back into the
 * rules.
 */
#include "ui/tracking/widgets/TimeFieldsBinding.h"

#include <QLineEdit>

namespace dorvik {

TimeFieldsBinding::TimeFieldsBinding(
    QLineEdit* start, QLineEdit* end, QLineEdit* duration, LinkedTimeFields fields, QObject* parent)
    : QObject(parent)
    , m_start(start)
    , m_end(end)
    , m_duration(duration)
    , m_fields(std::move(fields))
{
    connect(m_start, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_fields.setStart(text);
        show(m_start);
    });
    connect(m_end, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_fields.setEnd(text);
        show(m_end);
    });
    connect(m_duration, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_fields.setDuration(text);
        show(m_duration);
    });
    // Fills all three edits from the initial fields.
    show(nullptr);
}

void TimeFieldsBinding::reset(const QString& start)
{
    m_fields.reset(start);
    show(nullptr);
}

void TimeFieldsBinding::show(const QLineEdit* except)
{
    const auto put = [except](QLineEdit* field, const QString& text) {
        // An edit that already holds the text is left alone, so its cursor and selection stay put.
        if (field != except && field->text() != text)
            field->setText(text);
    };
    put(m_start, m_fields.start());
    put(m_end, m_fields.end());
    put(m_duration, m_fields.duration());
    // Emitted after every edit or reset, even if no text differed.
    Q_EMIT changed();
}

} // namespace dorvik

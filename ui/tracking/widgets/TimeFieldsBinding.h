#pragma once

#include "lib/clock/Clock.h"
#include "ui/tracking/LinkedTimeFields.h"

#include <QObject>

class QLineEdit;

namespace dorvik {

// Binds a start, an end and a duration field to linked time fields: what the user types in one
// field goes through the linked rules, and only the other two fields are rewritten, so the cursor of
// the one being typed in never jumps. Any of the three may be hidden (duration-only forms).
class TimeFieldsBinding final : public QObject {
    Q_OBJECT
public:
    TimeFieldsBinding(
        QLineEdit* start, QLineEdit* end, QLineEdit* duration, LinkedTimeFields fields, QObject* parent = nullptr);

    [[nodiscard]] const LinkedTimeFields& fields() const { return m_fields; }
    // A fresh form: the new start, end and duration empty.
    void reset(const QString& start);

Q_SIGNALS:
    // Any of the three texts changed.
    void changed();

private:
    void show(const QLineEdit* except);

    QLineEdit* m_start;
    QLineEdit* m_end;
    QLineEdit* m_duration;
    LinkedTimeFields m_fields;
};

} // namespace dorvik

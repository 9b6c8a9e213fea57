#pragma once

#include "lib/clock/Clock.h"

#include <QString>

namespace dorvik {

// The start, end and duration texts of an entry form, kept consistent while the user types: a start
// or end that gives a duration rewrites the duration ("1:30"); a duration greater than 0 rewrites the
// end ("10:30am"). A text that does not parse changes nothing else, and no field ever shows an error.
// The widget writes each edited text here and then shows all three again.
class LinkedTimeFields final {
public:
    // `clock` gives today's date for the end computed from a duration; it must outlive the fields.
    explicit LinkedTimeFields(
        QString start, QString end = {}, QString duration = {}, const Clock& clock = Clock::system());

    [[nodiscard]] const QString& start() const { return m_start; }
    [[nodiscard]] const QString& end() const { return m_end; }
    [[nodiscard]] const QString& duration() const { return m_duration; }

    void setStart(const QString& start);
    void setEnd(const QString& end);
    void setDuration(const QString& duration);
    // A fresh form: the new start, end and duration empty.
    void reset(const QString& start);

private:
    const Clock* m_clock;
    QString m_start;
    QString m_end;
    QString m_duration;
};

} // namespace dorvik

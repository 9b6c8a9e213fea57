#pragma once

#include "ui/service/TimeEntryRecords.h"

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace dorvik {

class Clock;

// The rows of the entries list: for each day of the shown week that has entries, a heading and then
// one row per entry, newest day first. Every text a row shows is computed once when the rows are
// built, so painting only lays out and draws.
class EntryListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { Heading, Entry };

    struct Chip {
        QString name;
        QColor color; // invalid: the tag has no colour
    };

    // Width-dependent results of laying out an entry row, kept until the width or the fonts change.
    struct Layout {
        int width = -1;
        QString description;
        bool descriptionElided = false;
        QString projectLine;
        int visibleChips = 0;
        int rightWidth = 0; // the duration column, wide enough for the hover actions too
    };

    struct Row {
        Kind kind = Kind::Entry;
        QString dayKey; // YYYY-MM-DD of the group
        int headingRow = 0; // the row of this row's group heading
        // Heading
        QString label; // in capitals
        QString total;
        // Entry
        TimeEntryView entry;
        qint64 id = 0;
        bool editable = true;
        // The texts below are made when the row is first read, so a big week costs little to build.
        mutable bool prepared = false;
        mutable QString description; // trimmed; empty: "No description"
        mutable QString projectLine; // project, " · ", task
        mutable QList<Chip> chips;
        mutable QColor dot; // invalid: the muted colour
        mutable QString duration; // compact duration
        mutable QString times; // "9:05am – 10:35am"; empty when not shown
        mutable Layout layout;
    };

    // What the rows are built from. `projectColor` gives a project's colour for entries whose record
    // carries none.
    struct Source {
        QList<TimeEntryView> weekEntries;
        QString selectedDay; // empty: the whole week
        bool durationOnly = false;
        std::function<std::optional<QString>(std::optional<qint64>)> projectColor;
    };

    enum Roles { KindRole = Qt::UserRole + 1, EntryIdRole, EditableRole, DayKeyRole };

    explicit EntryListModel(const Clock& clock, QObject* parent = nullptr);

    void rebuild(const Source& source);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The row with its texts made.
    [[nodiscard]] const Row& row(int row) const;
    [[nodiscard]] int groupCount() const { return m_groupCount; }
    // The first heading after `row`, or -1.
    [[nodiscard]] int nextHeading(int row) const;
    // The nearest entry row from `row` in `step` direction (±1), `row` itself included; -1 if none.
    [[nodiscard]] int entryRowFrom(int row, int step) const;
    // Forgets every row's layout (after a font change).
    void clearLayouts() const;

    // The chip fill: the tag colour with the alpha 0x1f.
    [[nodiscard]] static QColor chipBackground(const QColor& tagColor);

private:
    void prepare(const Row& row) const;

    const Clock& m_clock;
    bool m_durationOnly = false;
    std::function<std::optional<QString>(std::optional<qint64>)> m_projectColor;
    std::vector<Row> m_rows;
    std::vector<int> m_headings;
    int m_groupCount = 0;
};

} // namespace dorvik

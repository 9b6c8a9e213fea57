/*
 * Builds and serves the rows of an entries list from one week of entries. rebuild() groups the
 * entries by the local calendar day of their start, drops the days other than the selected one,
 * and writes a heading row and then that day's entry rows. Groups keep the order in which their
 * day first appears in `weekEntries`. The display texts of each row are made on the first read
 * through row(), which data(), flags() and the delegate all use. The view asks for Kind, id,
 * editability and day on every row, and those are read without making any texts. m_headings lists
 * the heading rows in ascending order, so navigation can search it.
 */
#include "ui/tracking/widgets/EntryListModel.h"

#include "lib/clock/Clock.h"
#include "lib/clock/LocalTime.h"
#include "ui/tracking/EntryLists.h"
#include "ui/tracking/TimeFormats.h"

#include <QHash>

namespace dorvik {

namespace {

// Gives an invalid QColor when the text is absent, blank or not a colour Qt can parse, so the
// caller can fall back to a muted colour.
QColor colorOf(const std::optional<QString>& hex)
{
    if (!hex || hex->trimmed().isEmpty())
        return {};
    const QColor color = QColor::fromString(hex->trimmed());
    return color.isValid() ? color : QColor();
}

bool present(const std::optional<QString>& text)
{
    return text && !text->trimmed().isEmpty();
}

} // namespace

EntryListModel::EntryListModel(const Clock& clock, QObject* parent)
    : QAbstractListModel(parent)
    , m_clock(clock)
{
}

// Alpha 0x1f is 31 of 255, so the fill is a faint tint of the tag's own colour.
QColor EntryListModel::chipBackground(const QColor& tagColor)
{
    QColor fill = tagColor;
    fill.setAlpha(0x1f);
    return fill;
}

// The groups are worked out before beginResetModel(), so the model's own state changes only inside
// the reset. `Group::entries` points into `source`, so it is only valid during this call, and each
// row copies the view it shows.
void EntryListModel::rebuild(const Source& source)
{
    struct Group {
        QString key;
        QString label;
        qint64 total = 0;
        QList<const TimeEntryView*> entries;
    };
    std::vector<Group> groups;
    QHash<qint64, size_t> byDay; // Julian day → group
    const QDateTime now = m_clock.now();
    // An entry without a start time is filed under today's date from the clock. Its day's total
    // counts its duration as 0 when the duration is absent.
    for (const TimeEntryView& view : source.weekEntries) {
        const bool started = view.timeEntry && view.timeEntry->timeStartedAt;
        const QDateTime start = toLocal(started ? *view.timeEntry->timeStartedAt : now);
        const QDate day = start.date();
        auto found = byDay.constFind(day.toJulianDay());
        if (found == byDay.cend()) {
            found = byDay.insert(day.toJulianDay(), groups.size());
            groups.push_back({ day.toString(Qt::ISODate), formatDayLabel(start, m_clock).toUpper(), 0, {} });
        }
        Group& group = groups[*found];
        group.total = entries::addSeconds(group.total, view.timeEntry ? view.timeEntry->duration.value_or(0) : 0);
        group.entries.append(&view);
    }

    // Everything the rows are rebuilt from, including the colour callback, is replaced while
    // attached views are told to drop their state.
    beginResetModel();
    m_durationOnly = source.durationOnly;
    m_projectColor = source.projectColor;
    m_rows.clear();
    m_headings.clear();
    m_groupCount = 0;
    // With `selectedDay` "2024-05-14", only the group keyed "2024-05-14" is kept. A week of Mon (2
    // entries) and Tue (1 entry) with no selected day gives the rows H0 E1 E2 H3 E4 and m_headings
    // {0, 3}.
    for (const Group& group : groups) {
        if (!source.selectedDay.isEmpty() && group.key != source.selectedDay)
            continue;
        ++m_groupCount;
        const int headingRow = static_cast<int>(m_rows.size());
        m_headings.push_back(headingRow);
        Row heading;
        heading.kind = Kind::Heading;
        heading.dayKey = group.key;
        heading.headingRow = headingRow;
        heading.label = group.label;
        heading.total = formatCompactDuration(double(group.total));
        m_rows.push_back(std::move(heading));

        for (const TimeEntryView* view : group.entries) {
            Row row;
            row.kind = Kind::Entry;
            row.dayKey = group.key;
            row.headingRow = headingRow;
            row.entry = *view;
            row.id = view->timeEntry ? view->timeEntry->id.value_or(0) : 0;
            row.editable = !view->timeEntry || view->timeEntry->isEditable();
            m_rows.push_back(std::move(row));
        }
    }
    endResetModel();
}

// `index` must lie in [0, rowCount()). The `mutable` text fields let a const read fill them in
// once.
const EntryListModel::Row& EntryListModel::row(int index) const
{
    const Row& r = m_rows[static_cast<size_t>(index)];
    if (!r.prepared)
        prepare(r);
    return r;
}

void EntryListModel::prepare(const Row& row) const
{
    // The row is marked first, so a heading also counts as prepared even though it gets no texts
    // here; its label and total were set by rebuild().
    row.prepared = true;
    if (row.kind != Kind::Entry)
        return;
    const TimeEntryView& view = row.entry;
    const TimeEntry entry = view.timeEntry.value_or(TimeEntry {});
    row.description = entry.notes.value_or(QString()).trimmed();
    row.projectLine = present(view.projectName) ? view.projectName->trimmed() : tr("No project");
    if (present(view.taskName))
        row.projectLine += QStringLiteral(" · ") + view.taskName->trimmed();
    for (const TagRef& tag : view.tags.value_or(QList<TagRef> {}))
        row.chips.append({ tag.name.value_or(QString()), colorOf(tag.hexColor) });
    row.dot = colorOf(view.projectHexColor);
    // The callback is only asked when the record's own colour is missing or unparseable. If it
    // also gives nothing, `dot` stays invalid.
    if (!row.dot.isValid() && m_projectColor)
        row.dot = colorOf(m_projectColor(entry.projectId));
    row.duration = formatCompactDuration(double(entry.duration.value_or(0)));
    const std::optional<QDateTime> end = entry.end();
    // Start and end times are shown only for a stopped entry that has both times, and only when
    // the list is not in duration-only mode.
    if (!m_durationOnly && entry.timeStartedAt && !entry.isRunning.value_or(false) && end)
        row.times = formatTimeOfDay(*entry.timeStartedAt) + QStringLiteral(" – ") + formatTimeOfDay(*end);
}

int EntryListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant EntryListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // Kind, id and day need no texts: the view asks them of every row when it lays them out.
    const Row& raw = m_rows[static_cast<size_t>(index.row())];
    const bool heading = raw.kind == Kind::Heading;
    switch (role) {
    case KindRole:
        return static_cast<int>(raw.kind);
    case EntryIdRole:
        return heading ? QVariant() : QVariant(raw.id);
    case EditableRole:
        return !heading && raw.editable;
    case DayKeyRole:
        return raw.dayKey;
    default:
        break;
    }
    // Only the text roles below need the prepared row.
    const Row& r = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return heading ? r.label : (r.description.isEmpty() ? tr("No description") : r.description);
    case Qt::AccessibleTextRole: {
        if (heading)
            return QString(r.label + QStringLiteral(", ") + r.total);
        QStringList parts { r.description.isEmpty() ? tr("No description") : r.description, r.projectLine };
        for (const Chip& chip : r.chips)
            parts.append(chip.name);
        parts.append(r.duration);
        if (!r.times.isEmpty())
            parts.append(r.times);
        if (!r.editable)
            parts.append(tr("Locked — this entry can't be edited"));
        return parts.join(QStringLiteral(", "));
    }
    default:
        return {};
    }
}

// A heading is enabled but cannot be selected, so selection and the current item land only on
// entries.
Qt::ItemFlags EntryListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return Qt::NoItemFlags;
    if (row(index.row()).kind == Kind::Heading)
        return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

int EntryListModel::nextHeading(int row) const
{
    // This binary search relies on m_headings being ascending. With {0, 3}, nextHeading(0) is 3
    // and nextHeading(3) is -1.
    const auto it = std::upper_bound(m_headings.cbegin(), m_headings.cend(), row);
    return it == m_headings.cend() ? -1 : *it;
}

int EntryListModel::entryRowFrom(int row, int step) const
{
    // With the rows H0 E1 E2 H3 E4, entryRowFrom(3, 1) is 4, entryRowFrom(3, -1) is 2 and
    // entryRowFrom(0, -1) is -1.
    for (int r = row; r >= 0 && r < rowCount(); r += step) {
        if (m_rows[static_cast<size_t>(r)].kind == Kind::Entry)
            return r;
    }
    return -1;
}

void EntryListModel::clearLayouts() const
{
    // A width of -1 in a reset Layout never equals a real width, so the next ensureLayout()
    // measures the row again.
    for (const Row& r : m_rows)
        r.layout = Layout {};
}

} // namespace dorvik

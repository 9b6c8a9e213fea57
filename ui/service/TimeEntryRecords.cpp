#include "ui/service/TimeEntryRecords.h"

#include "lib/clock/LocalTime.h"
#include "ui/service/WireFormat.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

#include <simdjson.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cmath>
#include <string_view>
#include <unordered_map>

namespace dorvik {

using namespace wire;

namespace {

// The records below are read from two kinds of JSON tree: Qt's for single records and hub events,
// simdjson's for the long lists, which Qt reads several times slower. Both readers answer the same
// questions with the same rules (absent or of another type gives nothing), so each record's members
// are listed once, in the templates after them.

class QtMembers {
public:
    explicit QtMembers(const QJsonValue& value) : m_object(value.toObject()) {}

    std::optional<qint64> integer(const char* key) const { return readInt(at(key)); }
    std::optional<bool> boolean(const char* key) const { return readBool(at(key)); }
    std::optional<QString> string(const char* key) const { return readString(at(key)); }
    std::optional<QDateTime> dateTime(const char* key) const { return readDateTime(at(key)); }
    std::optional<QtMembers> object(const char* key) const
    {
        const QJsonValue value = at(key);
        return value.isObject() ? std::optional(QtMembers(value)) : std::nullopt;
    }
    // Calls `each` with every element of an array member; false when the member is no array.
    template<class Each>
    bool forEach(const char* key, Each&& each) const
    {
        const QJsonValue value = at(key);
        if (!value.isArray())
            return false;
        for (const QJsonValue& element : value.toArray())
            each(QtMembers(element));
        return true;
    }

private:
    QJsonValue at(const char* key) const { return m_object.value(QLatin1StringView(key)); }

    QJsonObject m_object;
};

// One QString per distinct text of a list: project names, colours and tag names repeat on every
// entry, and shared copies save both the allocations and the memory.
class TextPool {
public:
    QString text(std::string_view utf8)
    {
        const auto found = m_texts.find(utf8);
        if (found != m_texts.end())
            return found->second;
        return m_texts.emplace(utf8, QString::fromUtf8(utf8.data(), qsizetype(utf8.size()))).first->second;
    }

private:
    // The keys point into the parser's buffers, which outlive the pool.
    std::unordered_map<std::string_view, QString> m_texts;
};

// Whether the tree holds a fractional or exponent number that reads as zero. simdjson reads a number
// too small for a double (1e-400) as 0, where Qt's reader refuses the whole text; such a text is left
// to the general reading, so that both readings of an answer agree. A written zero ("0.0") is rare
// enough in these answers that sending it the slower way too costs nothing.
bool holdsZeroDouble(simdjson::dom::element element)
{
    switch (element.type()) {
    case simdjson::dom::element_type::DOUBLE:
        return element.get_double().value_unsafe() == 0;
    case simdjson::dom::element_type::ARRAY: {
        const simdjson::dom::array array = element.get_array().value_unsafe();
        for (const simdjson::dom::element item : array) {
            if (holdsZeroDouble(item))
                return true;
        }
        return false;
    }
    case simdjson::dom::element_type::OBJECT: {
        const simdjson::dom::object object = element.get_object().value_unsafe();
        for (const simdjson::dom::key_value_pair member : object) {
            if (holdsZeroDouble(member.value))
                return true;
        }
        return false;
    }
    default:
        return false;
    }
}

// The value of the last member named `key`: where a name repeats, Qt's reading keeps the last one,
// while simdjson's at_key() would give the first.
std::optional<simdjson::dom::element> lastMember(simdjson::dom::object object, std::string_view key)
{
    std::optional<simdjson::dom::element> found;
    for (const simdjson::dom::key_value_pair member : object) {
        if (member.key == key)
            found = member.value;
    }
    return found;
}

class SimdMembers {
public:
    // Anything but an object reads as an object without members, as QJsonValue::toObject() does.
    SimdMembers(simdjson::dom::element value, TextPool& texts)
        : m_texts(&texts)
    {
        simdjson::dom::object object;
        if (value.get_object().get(object) == simdjson::SUCCESS)
            m_object = object;
    }

    std::optional<qint64> integer(const char* key) const
    {
        const auto value = at(key);
        if (!value)
            return std::nullopt;
        if (value->is_int64())
            return boundedInteger(qint64(value->get_int64().value_unsafe()));
        // Other numbers as Qt's reading gives them: through a double, cut to a whole number.
        if (!value->is_number())
            return std::nullopt;
        return boundedInteger(value->get_double().value_unsafe());
    }
    std::optional<bool> boolean(const char* key) const
    {
        const auto value = at(key);
        return value && value->is_bool() ? std::optional(value->get_bool().value_unsafe()) : std::nullopt;
    }
    std::optional<QString> string(const char* key) const
    {
        const std::optional<std::string_view> text = utf8(key);
        return text ? std::optional(m_texts->text(*text)) : std::nullopt;
    }
    std::optional<QDateTime> dateTime(const char* key) const
    {
        const std::optional<std::string_view> text = utf8(key);
        return text ? readDateTime(*text) : std::nullopt;
    }
    std::optional<SimdMembers> object(const char* key) const
    {
        const auto value = at(key);
        return value && value->is_object() ? std::optional(SimdMembers(*value, *m_texts)) : std::nullopt;
    }
    template<class Each>
    bool forEach(const char* key, Each&& each) const
    {
        const auto value = at(key);
        simdjson::dom::array array;
        if (!value || value->get_array().get(array) != simdjson::SUCCESS)
            return false;
        for (simdjson::dom::element element : array)
            each(SimdMembers(element, *m_texts));
        return true;
    }

private:
    std::optional<simdjson::dom::element> at(const char* key) const
    {
        if (!m_object)
            return std::nullopt;
        return lastMember(*m_object, key);
    }
    std::optional<std::string_view> utf8(const char* key) const
    {
        const auto value = at(key);
        return value && value->is_string() ? std::optional(value->get_string().value_unsafe()) : std::nullopt;
    }

    TextPool* m_texts;
    std::optional<simdjson::dom::object> m_object;
};

template<class Members>
TagRef readTag(const Members& m)
{
    return {m.string("name"), m.string("hexColor"), m.integer("id")};
}

template<class Members>
TimeEntry readTimeEntry(const Members& m)
{
    TimeEntry e;
    e.duration = m.integer("duration");
    e.notes = m.string("notes");
    e.isLocked = m.boolean("isLocked");
    e.isClosed = m.boolean("isClosed");
    e.isBilled = m.boolean("isBilled");
    e.timeStartedAt = m.dateTime("timeStartedAt");
    e.timerStopAt = m.dateTime("timerStopAt");
    e.isRunning = m.boolean("isRunning");
    e.billable = m.boolean("billable");
    e.projectId = m.integer("projectId");
    e.taskId = m.integer("taskId");
    e.id = m.integer("id");
    return e;
}

template<class Members>
TimeEntryView readView(const Members& m)
{
    TimeEntryView view;
    if (const std::optional<Members> timeEntry = m.object("timeEntry"))
        view.timeEntry = readTimeEntry(*timeEntry);
    view.projectName = m.string("projectName");
    view.projectHexColor = m.string("projectHexColor");
    view.taskName = m.string("taskName");
    QList<TagRef> tags;
    if (m.forEach("tags", [&tags](const Members& tag) { tags.append(readTag(tag)); }))
        view.tags = std::move(tags);
    return view;
}

} // namespace

TagRef TagRef::fromJson(const QJsonValue& json)
{
    return readTag(QtMembers(json));
}

TimeEntry TimeEntry::fromJson(const QJsonValue& json)
{
    return readTimeEntry(QtMembers(json));
}

std::optional<QDateTime> TimeEntry::end() const
{
    if (timerStopAt)
        return timerStopAt;
    if (!timeStartedAt || !timeStartedAt->isValid())
        return timeStartedAt;
    // From the instant: a sum across a change of the local offset reads in the offset of its end.
    return localDateTime(timeStartedAt->toMSecsSinceEpoch() + duration.value_or(0) * 1000);
}

TimeEntryView TimeEntryView::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return {};
    return readView(QtMembers(json));
}

std::optional<QList<TimeEntryView>> TimeEntryView::listFromJson(const QJsonValue& json)
{
    if (!json.isArray())
        return std::nullopt;
    QList<TimeEntryView> list;
    const QJsonArray array = json.toArray();
    list.reserve(array.size());
    for (const QJsonValue& item : array)
        list.append(fromJson(item));
    return list;
}

EntryListReader::EntryListReader(std::chrono::milliseconds releaseDelay)
    : m_parser(std::make_unique<simdjson::dom::parser>())
    , m_releaseDelay(releaseDelay)
{
}

EntryListReader::~EntryListReader() = default;

std::size_t EntryListReader::capacity() const
{
    return m_parser->capacity();
}

void EntryListReader::releaseLater()
{
    if (m_parser->capacity() <= keptCapacity)
        return;
    if (!m_release) {
        m_release = std::make_unique<QTimer>();
        m_release->setSingleShot(true);
        QObject::connect(m_release.get(), &QTimer::timeout, [this] {
            m_parser = std::make_unique<simdjson::dom::parser>();
#ifdef __GLIBC__
            // Blocks this large may have come from the heap rather than from their own mappings; give
            // the pages back instead of keeping them for the next big answer.
            malloc_trim(0);
#endif
        });
    }
    m_release->start(m_releaseDelay);
}

std::optional<QList<TimeEntryView>> EntryListReader::read(const QByteArray& envelope)
{
    simdjson::dom::element root;
    const simdjson::error_code parsed
        = m_parser->parse(envelope.constData(), std::size_t(envelope.size())).get(root);
    releaseLater();
    if (parsed != simdjson::SUCCESS)
        return std::nullopt;
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS || holdsZeroDouble(root))
        return std::nullopt;
    const std::optional<simdjson::dom::element> result = lastMember(object, "result");
    simdjson::dom::array array;
    if (!result || result->get_array().get(array) != simdjson::SUCCESS)
        return std::nullopt;
    TextPool texts;
    QList<TimeEntryView> list;
    list.reserve(qsizetype(array.size()));
    for (simdjson::dom::element item : array)
        list.append(item.is_object() ? readView(SimdMembers(item, texts)) : TimeEntryView());
    return list;
}

QByteArray TimeEntryInput::toJson() const
{
    OrderedObject o;
    o.addIf(QStringLiteral("duration"), duration)
        .addIf(QStringLiteral("notes"), notes)
        .addIf(QStringLiteral("isClosed"), isClosed)
        .addIf(QStringLiteral("isBilled"), isBilled)
        .addIf(QStringLiteral("isRunning"), isRunning)
        .addIf(QStringLiteral("timerStartedAt"), timerStartedAt)
        .addIf(QStringLiteral("billable"), billable)
        .addIf(QStringLiteral("userId"), userId)
        .addIf(QStringLiteral("projectId"), projectId)
        .addIf(QStringLiteral("taskId"), taskId)
        .addIf(QStringLiteral("tagIds"), tagIds)
        .addIf(QStringLiteral("connectionId"), connectionId)
        .addIf(QStringLiteral("id"), id);
    return o.toJson();
}

QByteArray StartTimeEntryInput::toJson() const
{
    OrderedObject o;
    o.addIf(QStringLiteral("notes"), notes)
        .addIf(QStringLiteral("isBilled"), isBilled)
        .addIf(QStringLiteral("timerStartedAt"), timerStartedAt)
        .addIf(QStringLiteral("billable"), billable)
        .addIf(QStringLiteral("userId"), userId)
        .addIf(QStringLiteral("projectId"), projectId)
        .addIf(QStringLiteral("taskId"), taskId)
        .addIf(QStringLiteral("tagIds"), tagIds);
    if (feedback)
        o.add(QStringLiteral("feedback"), static_cast<int>(*feedback));
    o.addIf(QStringLiteral("connectionId"), connectionId);
    return o.toJson();
}

} // namespace dorvik

#include "ui/service/EntryListReader.h"

#include "ui/service/TimeEntryMembers.h"
#include "ui/service/WireFormat.h"

#include <QTimer>

#include <simdjson.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <string_view>
#include <unordered_map>

namespace dorvik {

using namespace wire;
using namespace entryreading;

namespace {

// simdjson's tree as the record readers of TimeEntryMembers.h ask for it, answering every question
// as Qt's reading of the same text would: the long lists are read this way, several times faster.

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
    template <class Each> bool forEach(const char* key, Each&& each) const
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

} // namespace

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
    const simdjson::error_code parsed = m_parser->parse(envelope.constData(), std::size_t(envelope.size())).get(root);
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

} // namespace dorvik

// The fast reader of entry lists against the general reading: whenever the fast reader gives a list,
// the general reading of the same answer (QJsonDocument, then TimeEntryView::listFromJson of its
// "result") gives the same list, member by member.
//
// Input: the answer's body.

#include "FuzzSupport.h"

#include "ui/service/EntryListReader.h"
#include "ui/service/TimeEntryRecords.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace dorvik;

namespace {

template <class T> bool same(const std::optional<T>& a, const std::optional<T>& b)
{
    return a == b;
}

bool same(const std::optional<QDateTime>& a, const std::optional<QDateTime>& b)
{
    return fuzz::sameDateTime(a, b);
}

// Strings compare by their UTF-16 code units, so that a text read differently shows even where
// QString's comparison would call it equal.
bool same(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->size() == b->size() && std::equal(a->begin(), a->end(), b->begin(), [](QChar x, QChar y) {
        return x.unicode() == y.unicode();
    }));
}

#define SAME_MEMBER(a, b, member)                                                                                      \
    do {                                                                                                               \
        if (!same((a).member, (b).member)) {                                                                           \
            std::fprintf(stderr, "readers disagree on %s\n", #member);                                                 \
            return false;                                                                                              \
        }                                                                                                              \
    } while (false)

bool sameEntry(const TimeEntry& a, const TimeEntry& b)
{
    SAME_MEMBER(a, b, duration);
    SAME_MEMBER(a, b, notes);
    SAME_MEMBER(a, b, isLocked);
    SAME_MEMBER(a, b, isClosed);
    SAME_MEMBER(a, b, isBilled);
    SAME_MEMBER(a, b, timeStartedAt);
    SAME_MEMBER(a, b, timerStopAt);
    SAME_MEMBER(a, b, isRunning);
    SAME_MEMBER(a, b, billable);
    SAME_MEMBER(a, b, projectId);
    SAME_MEMBER(a, b, taskId);
    SAME_MEMBER(a, b, id);
    return true;
}

bool sameTag(const TagRef& a, const TagRef& b)
{
    SAME_MEMBER(a, b, name);
    SAME_MEMBER(a, b, hexColor);
    SAME_MEMBER(a, b, id);
    return true;
}

bool sameView(const TimeEntryView& a, const TimeEntryView& b)
{
    if (a.timeEntry.has_value() != b.timeEntry.has_value()) {
        std::fprintf(stderr, "readers disagree on timeEntry\n");
        return false;
    }
    if (a.timeEntry && !sameEntry(*a.timeEntry, *b.timeEntry))
        return false;
    SAME_MEMBER(a, b, projectName);
    SAME_MEMBER(a, b, projectHexColor);
    SAME_MEMBER(a, b, taskName);
    if (a.tags.has_value() != b.tags.has_value() || (a.tags && a.tags->size() != b.tags->size())) {
        std::fprintf(stderr, "readers disagree on tags\n");
        return false;
    }
    for (qsizetype i = 0; a.tags && i < a.tags->size(); ++i) {
        if (!sameTag(a.tags->at(i), b.tags->at(i)))
            return false;
    }
    // The records' own comparison must see them equal as well.
    return a == b;
}

// The reading of the service's answers for every record: a JSON object's "result".
std::optional<QList<TimeEntryView>> generalReading(const QByteArray& body)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return TimeEntryView::listFromJson(document.object().value(QLatin1StringView("result")));
}

EntryListReader* reader = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::useFixedZone();
    // One reader for every input, as the client keeps one: its buffers carry over between answers.
    reader = new EntryListReader();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy with its own terminating zero, as answers arrive.
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QList<TimeEntryView>> fast = reader->read(body);
    if (!fast)
        return 0; // the general reading decides on its own
    const std::optional<QList<TimeEntryView>> general = generalReading(body);
    if (!general) {
        std::fprintf(stderr, "only the fast reader reads a list\n");
        std::abort();
    }
    FUZZ_CHECK(fast->size() == general->size());
    for (qsizetype i = 0; i < fast->size(); ++i) {
        if (!sameView(fast->at(i), general->at(i))) {
            std::fprintf(stderr, "readers disagree on element %lld\n", static_cast<long long>(i));
            std::abort();
        }
    }
    return 0;
}

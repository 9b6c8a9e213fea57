#pragma once

#include "ui/service/TimeEntryRecords.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

class QTimer;

namespace simdjson::dom {
class parser;
}

namespace dorvik {

// Reads the entry list in the "result" member of an answer's envelope straight from the answer's
// text, several times faster than through QJsonDocument, with the same reading of every record as
// TimeEntryView::fromJson. It keeps its buffers between answers, which spares allocating and faulting
// them in again on each reload. They grow with the answer (about 8 MB for 2,000 entries), so buffers for
// more than `keptCapacity` bytes of text are let go `releaseDelay` after the last answer (on the
// thread's event loop): a big week does not hold them all day, and reloads in quick succession still
// reuse them.
class EntryListReader {
public:
    static constexpr std::size_t keptCapacity = 1024 * 1024;

    explicit EntryListReader(std::chrono::milliseconds releaseDelay = std::chrono::seconds(2));
    ~EntryListReader();
    EntryListReader(const EntryListReader&) = delete;
    EntryListReader& operator=(const EntryListReader&) = delete;

    // Nothing when the text is not a JSON object whose "result" is an array; the general reading
    // then decides what the answer means.
    [[nodiscard]] std::optional<QList<TimeEntryView>> read(const QByteArray& envelope);

    // Bytes of answer text the kept buffers take without growing; 0 when none are kept.
    [[nodiscard]] std::size_t capacity() const;

private:
    void releaseLater();

    std::unique_ptr<simdjson::dom::parser> m_parser;
    std::chrono::milliseconds m_releaseDelay;
    std::unique_ptr<QTimer> m_release; // made at the first large answer
};

} // namespace dorvik

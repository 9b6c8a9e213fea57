// The reader of the offline journal's file: whatever the file holds, it either refuses the whole file
// or gives contents that keep every bound, and those contents, written again, read back the same and
// write the same text.
//
// Input: the file's bytes.

#include "FuzzSupport.h"

#include "ui/tracking/JournalFormat.h"

#include <QSet>

using namespace dorvik;

namespace {

bool keepsItsBounds(const JournalContents& contents)
{
    if (contents.size() > journal::maxOperations || contents.nextId < 1 || contents.nextId > journal::maxId)
        return false;
    QSet<qint64> ids;
    const auto fits = [&](const JournalOperation& operation, qint64 previous) {
        const bool fresh = !ids.contains(operation.id);
        ids.insert(operation.id);
        return fresh && operation.id > previous && operation.id < contents.nextId
            && !journal::checkOperation(operation).has_value() && operation.recordedAt.timeSpec() == Qt::UTC;
    };
    qint64 previous = 0;
    for (const JournalOperation& operation : contents.operations) {
        if (!fits(operation, previous))
            return false;
        previous = operation.id;
    }
    previous = 0;
    for (const SetAsideOperation& aside : contents.setAside) {
        if (!fits(aside.operation, previous) || aside.reason.size() > journal::maxReasonLength)
            return false;
        previous = aside.operation.id;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::variant<JournalContents, QString> read = journal::readJournal(fuzz::bytes(data, size));
    if (const QString* why = std::get_if<QString>(&read)) {
        FUZZ_CHECK(!why->isEmpty());
        return 0;
    }
    const JournalContents& contents = std::get<JournalContents>(read);
    FUZZ_CHECK(keepsItsBounds(contents));

    const QByteArray written = journal::journalJson(contents);
    const std::variant<JournalContents, QString> again = journal::readJournal(written);
    FUZZ_CHECK(std::holds_alternative<JournalContents>(again));
    FUZZ_CHECK(std::get<JournalContents>(again) == contents);
    FUZZ_CHECK(journal::journalJson(std::get<JournalContents>(again)) == written);
    return 0;
}

#pragma once

#include "ui/tracking/JournalOperation.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

namespace dorvik::journal {

inline constexpr int formatVersion = 1;

// Bounds of what the journal keeps and reads.
inline constexpr qsizetype maxOperations = 10'000; // waiting and set aside together
inline constexpr qsizetype nearlyFullAt = 9'000;
inline constexpr qsizetype maxFileBytes = 16 * 1024 * 1024;
inline constexpr qsizetype maxNotesLength = 2'000; // UTF-16 units
inline constexpr qsizetype maxReasonLength = 1'000;
inline constexpr qsizetype maxTags = 100;
inline constexpr qint64 maxId = qint64(1) << 53; // every id survives a JSON number exactly
// Times are UTC instants from 2000-01-01 up to (not including) 2100-01-01.
inline constexpr qint64 earliestMs = 946'684'800'000;
inline constexpr qint64 latestMs = 4'102'444'800'000;

// Why an operation cannot be kept (a string too long, a time out of range, an edit without a
// change, an end not after its start, …), or none when it can.
[[nodiscard]] std::optional<QString> checkAction(const JournalAction& action);

// As checkAction, and a stop or an edit names only a start recorded before it.
[[nodiscard]] std::optional<QString> checkOperation(const JournalOperation& operation);

// The whole journal from its file, or why it cannot be read. All or nothing: any member out of its
// bounds, an unknown kind or member, a wrong version or ids out of order refuse the whole file.
[[nodiscard]] std::variant<JournalContents, QString> readJournal(const QByteArray& data);

// The file's text; readJournal gives the same contents back for every contents it accepted.
[[nodiscard]] QByteArray journalJson(const JournalContents& contents);

// A time as the journal stores it: UTC with milliseconds, "2026-12-17T09:05:00.000Z".
[[nodiscard]] QString timeText(const QDateTime& time);

} // namespace dorvik::journal

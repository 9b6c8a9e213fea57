/*
 * Builds the editable draft of a service record, copying only the parts that are present; a record
 * without its entry part yields an empty draft.
 */
#include "ui/tracking/EntryDraft.h"

namespace dorvik {

EntryDraft EntryDraft::fromEntry(const TimeEntryView& entry)
{
    EntryDraft draft;
    if (entry.timeEntry) {
        draft.projectId = entry.timeEntry->projectId;
        draft.taskId = entry.timeEntry->taskId;
        draft.notes = entry.timeEntry->notes.value_or(QString());
    }
    if (entry.tags) {
        for (const TagRef& tag : *entry.tags) {
            // Tags without an id are skipped.
            if (tag.id)
                draft.tagIds.append(*tag.id);
        }
    }
    return draft;
}

} // namespace dorvik

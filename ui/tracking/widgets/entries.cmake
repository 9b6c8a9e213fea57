# The week strip, the entries list and the delete confirmation.
dorvik_library(dorvik_ui_tracking_entries
    SOURCES
        WeekStrip.h WeekStrip.cpp
        WeekStripButton.h WeekStripButton.cpp
        WeekStripDayCell.h WeekStripDayCell.cpp
        EntryListModel.h EntryListModel.cpp
        EntryRowDelegate.h EntryRowDelegate.cpp
        EntriesListView.h EntriesListView.cpp
        EntriesPlaceholder.h EntriesPlaceholder.cpp
        EntriesList.h EntriesList.cpp
        DeleteEntryDialog.h DeleteEntryDialog.cpp
    LINKS dorvik_ui_tracking dorvik_ui_common_widgets dorvik_ui_common Qt6::Widgets)

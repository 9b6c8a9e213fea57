# What the user sees of the offline journal: the "Not synced yet" mark and the list of changes the
# service did not accept.
dorvik_library(dorvik_ui_tracking_offline
    SOURCES
        UnsyncedMark.h UnsyncedMark.cpp
        SetAsideList.h SetAsideList.cpp
    LINKS dorvik_ui_journal dorvik_ui_tracking dorvik_ui_common_widgets dorvik_ui_common Qt6::Widgets)

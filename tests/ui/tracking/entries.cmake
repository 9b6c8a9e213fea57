# Week strip, entries list and delete confirmation tests.
# Each runs against the stand-in service with a clock fixed on a Thursday, in a UTC+01:00 zone.
foreach(suite TestWeekStrip TestEntriesList TestDeleteEntry)
    dorvik_add_test(${suite} SOURCES ${suite}.cpp TestEntriesListFixture.h
        LINKS dorvik_ui_tracking_entries dorvik_testsupport_service LABELS component TIMEOUT 300)
    set_property(TEST ${suite} APPEND PROPERTY ENVIRONMENT "TZ=<+01>-1")
    add_dependencies(${suite} dorvik-devserver)
endforeach()

# Composer, pickers and entry editor tests: the real widgets on the real providers against the
# stand-in service, in a fixed UTC+01:00 zone.
foreach(suite TestComposer TestPickers TestEntryEditor)
    dorvik_add_test(${suite} SOURCES ${suite}.cpp TestComposerFixture.h TrackingFixture.h
        LINKS dorvik_ui_tracking_composer dorvik_testsupport_service LABELS component TIMEOUT 300)
    set_property(TEST ${suite} APPEND PROPERTY ENVIRONMENT "TZ=<+01>-1")
    add_dependencies(${suite} dorvik-devserver)
endforeach()

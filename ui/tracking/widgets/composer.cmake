# The composer, the project-and-task and tag pickers, the entry editor.
dorvik_library(dorvik_ui_tracking_composer
    SOURCES
        ComposerGlyphs.h ComposerGlyphs.cpp
        ComposerDescriptionBox.h ComposerDescriptionBox.cpp
        DateField.h DateField.cpp
        TimeFieldsBinding.h TimeFieldsBinding.cpp
        ProjectTaskPickerModel.h ProjectTaskPickerModel.cpp
        ProjectTaskPickerDelegate.h ProjectTaskPickerDelegate.cpp
        ProjectTaskPickerTrigger.h ProjectTaskPickerTrigger.cpp
        ProjectTaskPickerPanel.h ProjectTaskPickerPanel.cpp
        ProjectTaskPicker.h ProjectTaskPicker.cpp
        TagPickerPanel.h TagPickerPanel.cpp
        TagPicker.h TagPicker.cpp
        ElapsedDisplay.h ElapsedDisplay.cpp
        TimerRow.h TimerRow.cpp
        ManualEntryForm.h ManualEntryForm.cpp
        Composer.h Composer.cpp
        EntryEditorDialog.h EntryEditorDialog.cpp
    LINKS dorvik_ui_tracking dorvik_ui_common_widgets dorvik_ui_common Qt6::Widgets)

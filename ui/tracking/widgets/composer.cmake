# The composer, the project-and-task and tag pickers, the entry editor.

# Composer, pickers and entry editor tests.

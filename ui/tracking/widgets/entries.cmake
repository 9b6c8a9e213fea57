# The week strip, the entries list and the delete confirmation.

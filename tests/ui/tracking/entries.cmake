# Week strip, entries list and delete confirmation tests.

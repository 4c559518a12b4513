"""The reading of Velqa camera module EEPROM dumps, from Python.

The same C++ as velqa-otp: ``read`` gives one dump's typed result under the JSON outputs'
names, ``row``, ``csv_header`` and ``csv_rows`` the lot's rows as its CSV and NDJSON have
them, ``frame`` a pandas DataFrame of a lot's rows, and ``Partial`` the lot's mergeable
statistics and its partial file. Bad input raises ``velqa.Error`` (a ``ValueError``) with
velqa-otp's message.
"""

from ._velqa import Error, Partial, csv_header, csv_rows, frame, lot_rows, read, row

__all__ = ["Error", "Partial", "csv_header", "csv_rows", "frame", "lot_rows", "read", "row"]

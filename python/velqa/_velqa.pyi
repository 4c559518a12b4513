"""Types of the extension velqa._velqa (its docstrings say what each returns)."""

import os
from typing import Any, Iterable, Mapping, Optional, Sequence, Tuple, Union

import pandas

Buffer = Union[bytes, bytearray, memoryview]
Limits = Union[None, str, os.PathLike, Mapping[str, Any]]
Path = Union[str, os.PathLike]

class Error(ValueError):
    """Bad input, with velqa-otp's message: a limits file, a grid, bytes that are not a dump."""

def read(data: Buffer, path: Optional[str] = None, limits: Limits = None,
         grid: Optional[str] = None) -> dict[str, Any]: ...
def row(data: Buffer, path: str, limits: Limits = None, index: int = 1,
        grid: Optional[str] = None) -> dict[str, Union[str, int, float, None]]: ...
def csv_header() -> str: ...
def csv_rows(items: Iterable[Tuple[int, str, Union[Buffer, str, None]]], limits: Limits = None,
             grid: Optional[str] = None) -> str: ...
def lot_rows(items: Iterable[Tuple[int, str, Union[Buffer, str, None]]], limits: Limits = None,
             grid: Optional[str] = None) -> Tuple[str, pandas.DataFrame]: ...
def frame(paths: Union[Path, Sequence[Path]], limits: Limits = None, jobs: Optional[int] = None,
          grid: Optional[str] = None) -> pandas.DataFrame: ...

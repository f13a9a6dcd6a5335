# SPDX-License-Identifier: LGPL-2.1-or-later
# The framefx module's types, for editors and type checkers.
from typing import Any, Optional, Sequence, Tuple, TypeVar, Union

import av
import numpy

__version__: str
TONE_MIN: int
TONE_MAX: int
MAX_SIDE: int
EFFECT_COUNT: int

_Frame = TypeVar("_Frame", bound=Union[numpy.ndarray[Any, numpy.dtype[numpy.uint8]], av.VideoFrame])
_Effects = Union[str, Sequence[Union[int, str]]]
_Rect = Tuple[int, int, int, int]

def effects() -> dict[int, str]:
    """Every effect's number and name, in number order."""

class Effect:
    """Tone and effects for frames of width x height pixels."""

    width: int
    height: int
    brightness: int
    contrast: int
    saturation: int
    @property
    def effects(self) -> Tuple[str, ...]: ...
    @effects.setter
    def effects(self, effects: _Effects) -> None: ...
    @property
    def rect(self) -> Optional[_Rect]: ...
    @rect.setter
    def rect(self, rect: Optional[_Rect]) -> None: ...
    def __init__(
        self,
        width: int,
        height: int,
        effects: _Effects = ...,
        brightness: int = 0,
        contrast: int = 0,
        saturation: int = 0,
        rect: Optional[_Rect] = None,
    ) -> None: ...
    def process(self, frame: _Frame, format: Optional[str] = None) -> _Frame:
        """Changes the frame (a numpy uint8 array or an av.VideoFrame) in place and returns it."""

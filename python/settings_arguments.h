// SPDX-License-Identifier: LGPL-2.1-or-later
// Python values read into the typed API's settings, and its refusals turned
// into Python exceptions that name the argument.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "framefx.h"

namespace py = pybind11;

// The name of a value's type ("float", "NoneType"), for the messages.
std::string TypeName(py::handle value);

// An int argument (anything with __index__, not a float or a text); TypeError
// otherwise. A value past the C int range gets a ValueError with the given
// range; every other value is left to FramefxCheckSettings.
int IntArgument(py::handle value, const char* name, int lowest, int highest);

// `effects` as a text in the effect-list grammar or a sequence of numbers
// and names, into settings->effects and settings->effectCount.
void ReadEffects(py::handle effects, FramefxSettings* settings);

// `rect` as (left, top, width, height), or None for the whole picture.
void ReadRect(py::handle rect, FramefxSettings* settings);

// The settings' effects as a tuple of names, their rectangle as a tuple (or
// None when it is the whole picture).
py::tuple EffectNames(const FramefxSettings& settings);
py::object RectOf(const FramefxSettings& settings);

// FramefxCheckSettings, with a ValueError that names the argument.
void CheckSettings(const FramefxSettings& settings);

// Raises the Python exception for a typed API result other than FRAMEFX_OK.
[[noreturn]] void ThrowResult(int result, const FramefxError& error);

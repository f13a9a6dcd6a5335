// SPDX-License-Identifier: LGPL-2.1-or-later
#include "settings_arguments.h"

#include <climits>
#include <cstring>
#include <string>

// Converts Python arguments to FramefxSettings fields and back, and the library's failures to
// Python exceptions. ReadEffects and ReadRect fill their part of the settings, with IntArgument
// converting single numbers; EffectNames and RectOf turn the fields into Python values again.
// Conversion settles types and the size of an int, while the allowed ranges are left to the
// library, which CheckSettings asks once the fields are filled. The interpreter lock must be held
// for all of it.
std::string TypeName(py::handle value)
{
    return py::str(py::type::handle_of(value).attr("__name__"));
}

namespace {

// The typed API names the settings' fields; the arguments are `rect` and
// `effects` for theirs.
std::string ArgumentMessage(const char* message)
{
    // A message that opens with a field such as rectLeft becomes "rect: rectLeft ...", so the user
    // sees the argument's name first.
    if (std::strncmp(message, "rect", 4) == 0)
        return std::string("rect: ") + message;
    if (std::strncmp(message, "effect", 6) == 0 ||
        std::strncmp(message, "unknown effect", 14) == 0 ||
        std::strncmp(message, "more than", 9) == 0)
        return std::string("effects: ") + message;
    // Other messages pass through unchanged.
    return message;
}

bool IsText(py::handle value)
{
    return py::isinstance<py::str>(value);
}

}  // namespace

int IntArgument(py::handle value, const char* name, int lowest, int highest)
{
    // Accepts whatever has __index__, numpy integers included, and refuses floats. bool is a
    // subclass of int in Python, so True would count as 1 without the second test.
    if (!PyIndex_Check(value.ptr()) || PyBool_Check(value.ptr()))
        throw py::type_error(std::string(name) + " must be an int, not " + TypeName(value));
    // PyNumber_Index returns a new reference, so it is stolen, not borrowed. It is null when
    // __index__ itself raised, and that exception is passed on.
    py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    if (!number)
        throw py::error_already_set();
    int overflow = 0;
    const long long wide = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    // Only the range of an int is enforced; lowest and highest just complete the message, so a
    // width of 0 is returned and left to CheckSettings. Without this test 2**32 + 5 would be cut
    // to 5.
    if (overflow != 0 || wide < INT_MIN || wide > INT_MAX)
        throw py::value_error(std::string(name) + " " + std::string(py::str(number)) +
                              " is outside " + std::to_string(lowest) + ".." +
                              std::to_string(highest));
    return static_cast<int>(wide);
}

void ReadEffects(py::handle effects, FramefxSettings* settings)
{
    FramefxError error;
    if (IsText(effects)) {
        const std::string text = py::str(effects);
        // Parses straight into *settings, so callers pass a copy, or, in the constructor, an
        // object that is given up on a throw.
        if (FramefxParseEffectList(text.c_str(), settings, &error) != FRAMEFX_OK)
            throw py::value_error(ArgumentMessage(error.message));
        return;
    }
    // bytes is a sequence of ints, so b'\x05' would otherwise be read as effect 5. A set is no
    // sequence and is refused, having no order to run in.
    if (!py::isinstance<py::sequence>(effects) || py::isinstance<py::bytes>(effects))
        throw py::type_error(
            "effects must be a text or a sequence of effect numbers and names, not " +
            TypeName(effects));
    const py::sequence entries = py::reinterpret_borrow<py::sequence>(effects);
    if (entries.size() > FRAMEFX_EFFECT_COUNT)
        throw py::value_error("effects: more than " + std::to_string(FRAMEFX_EFFECT_COUNT) +
                              " effects");
    // The new list is built in a copy and stored at the end, so a bad entry leaves *settings as it
    // was.
    FramefxSettings next = *settings;
    next.effectCount = 0;
    for (const py::handle entry : entries) {
        int number;
        if (IsText(entry)) {
            // One name each: a comma inside an entry would smuggle in more.
            const std::string name = py::str(entry);
            // A scratch copy, so that parsing one name does not disturb the entries already
            // gathered in `next`.
            FramefxSettings named = next;
            if (name.find(',') != std::string::npos)
                throw py::value_error("effects: unknown effect '" + name + "'");
            if (FramefxParseEffectList(name.c_str(), &named, &error) != FRAMEFX_OK)
                throw py::value_error(ArgumentMessage(error.message));
            // Entries are counted from 1 here: in [5, ''] the second is reported as entry 2.
            if (named.effectCount != 1)
                throw py::value_error("effects: entry " + std::to_string(next.effectCount + 1) +
                                      " is empty");
            number = named.effects[0];
        } else if (PyIndex_Check(entry.ptr()) && !PyBool_Check(entry.ptr())) {
            // The name is worded for the message: 2**40 gives "effects: effect 1099511627776 is
            // outside 1..", followed by the highest number.
            number = IntArgument(entry, "effects: effect", 1, FRAMEFX_EFFECT_COUNT);
        } else {
            throw py::type_error("effects: an entry must be an effect number or name, not " +
                                 TypeName(entry));
        }
        next.effects[next.effectCount++] = number;
    }
    // The numbers' range, in the typed API's words.
    if (FramefxCheckSettings(&next, &error) != FRAMEFX_OK &&
        std::strncmp(error.message, "effects[", 8) == 0)
        throw py::value_error(ArgumentMessage(error.message));
    *settings = next;
}

void ReadRect(py::handle rect, FramefxSettings* settings)
{
    if (rect.is_none()) {
        // Four zeros stand for the whole picture, and RectOf turns them back into None.
        settings->rectLeft = settings->rectTop = settings->rectWidth = settings->rectHeight = 0;
        return;
    }
    // A text of four characters would pass the length test, so it is excluded first. The sequence
    // test precedes len, which raises its own error for objects without a length.
    if (!py::isinstance<py::sequence>(rect) || IsText(rect) || py::len(rect) != 4)
        throw py::type_error("rect must be (left, top, width, height) or None, not " +
                             TypeName(rect));
    const py::sequence sides = py::reinterpret_borrow<py::sequence>(rect);
    settings->rectLeft = IntArgument(sides[0], "rect: left", 0, FRAMEFX_MAX_SIDE - 1);
    settings->rectTop = IntArgument(sides[1], "rect: top", 0, FRAMEFX_MAX_SIDE - 1);
    settings->rectWidth = IntArgument(sides[2], "rect: width", 0, FRAMEFX_MAX_SIDE);
    settings->rectHeight = IntArgument(sides[3], "rect: height", 0, FRAMEFX_MAX_SIDE);
}

py::tuple EffectNames(const FramefxSettings& settings)
{
    py::tuple names(settings.effectCount);
    for (int i = 0; i < settings.effectCount; ++i)
        names[i] = py::str(FramefxEffectName(settings.effects[i]));
    return names;
}

// Only all four zeros read as None; (10, 0, 0, 0) comes back as a tuple, and so does a rectangle
// given with the picture's full size.
py::object RectOf(const FramefxSettings& settings)
{
    if (settings.rectLeft == 0 && settings.rectTop == 0 && settings.rectWidth == 0 &&
        settings.rectHeight == 0)
        return py::none();
    return py::make_tuple(settings.rectLeft, settings.rectTop, settings.rectWidth,
                          settings.rectHeight);
}

void CheckSettings(const FramefxSettings& settings)
{
    FramefxError error;
    if (FramefxCheckSettings(&settings, &error) != FRAMEFX_OK)
        throw py::value_error(ArgumentMessage(error.message));
}

// Does not return. It creates Python errors, so the interpreter lock must be held, as it is again
// once the released blocks in Change and Process have ended.
void ThrowResult(int result, const FramefxError& error)
{
    if (result == FRAMEFX_ERROR_MEMORY) {
        PyErr_SetString(PyExc_MemoryError, error.message);
        throw py::error_already_set();
    }
    throw py::value_error(ArgumentMessage(error.message));
}

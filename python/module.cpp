// SPDX-License-Identifier: LGPL-2.1-or-later
// The `framefx` module: an Effect holds one instance of the typed API and
// changes numpy arrays and PyAV frames in place.
#include <mutex>
#include <string>

#include <pybind11/pybind11.h>

#include "framefx.h"
#include "frame_planes.h"
#include "log_bridge.h"
#include "settings_arguments.h"

namespace py = pybind11;

namespace {

// Gives Python an Effect class over one library instance, and a function that lists the effects.
// The constructor turns its arguments into settings_ and creates the instance from them; Process
// maps a frame to planes and runs the library on it. Each attribute setter edits a copy of the
// settings and passes it to Change, which keeps the copy once the library has accepted it. Library
// calls on a frame or a change run with the interpreter lock released and mutex_ held, taken in
// that order, because LogToPython takes the interpreter lock back in the middle of such a call.
class Effect {
public:
    Effect(py::object width, py::object height, py::object effects, py::object brightness,
           py::object contrast, py::object saturation, py::object rect)
    {
        // settings_ has no initializer, so this call must come before the readers below:
        // ReadEffects, for one, copies the whole struct before it changes the list.
        FramefxDefaultSettings(&settings_, SideArgument(width, "width"),
                               SideArgument(height, "height"));
        ReadEffects(effects, &settings_);
        settings_.brightness = ToneArgument(brightness, "brightness");
        settings_.contrast = ToneArgument(contrast, "contrast");
        settings_.saturation = ToneArgument(saturation, "saturation");
        ReadRect(rect, &settings_);
        // Checked once all fields are filled, because IntArgument refuses only what does not fit
        // an int; the narrower ranges are tested here.
        CheckSettings(settings_);
        FramefxError error;
        // Runs with the interpreter lock held. LogToPython may still take it, since
        // gil_scoped_acquire nests on a thread that already has it. The null is the user pointer,
        // which LogToPython ignores.
        const int result = FramefxCreate(&settings_, LogToPython, nullptr, &instance_, &error);
        if (result != FRAMEFX_OK)
            ThrowResult(result, error);
    }
    // Two objects with the same instance_ would both destroy it.
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;
    ~Effect() { FramefxDestroy(instance_); }

    const FramefxSettings& settings() const { return settings_; }

    // Settings for the next frame: all of them checked, or none taken.
    void Change(const FramefxSettings& next)
    {
        // Refuses bad settings before mutex_ is asked for, so a wrong value raises at once instead
        // of after another thread's frame.
        CheckSettings(next);
        FramefxError error;
        int result;
        {
            // Never wait for a frame of another thread while holding the lock
            // that its log lines need.
            py::gil_scoped_release release;
            // Declared after `release`, so it is destroyed first: mutex_ is free again before this
            // thread waits for the interpreter lock.
            std::lock_guard<std::mutex> processing(mutex_);
            result = FramefxChangeSettings(instance_, &next, &error);
        }
        if (result != FRAMEFX_OK)
            ThrowResult(result, error);
        // Reached only when the library took the change, so a refused one leaves the attributes
        // reading as before.
        settings_ = next;
    }

    py::object Process(py::object frame, py::object format)
    {
        // Lives outside the block that releases the interpreter lock, because closing a PyAV
        // plane's buffer in its destructor needs that lock.
        FramePlanes planes;
        ReadFramePlanes(frame, format, settings_.width, settings_.height, &planes);
        FramefxError error;
        int result;
        {
            // Other Python threads run while the frame is worked on. The `frame` parameter holds a
            // reference meanwhile, so the array or PyAV frame cannot be freed under the plane
            // pointers.
            py::gil_scoped_release release;
            std::lock_guard<std::mutex> processing(mutex_);
            result = FramefxProcess(instance_, &planes.picture, planes.pixelFormat, settings_.width,
                                    settings_.height, &error);
        }
        // ThrowResult names the arguments of the settings only, so a message about the frame gets
        // its prefix here.
        if (result == FRAMEFX_ERROR_FRAME)
            throw py::value_error(std::string("frame: ") + error.message);
        if (result != FRAMEFX_OK)
            ThrowResult(result, error);
        // The very object that was passed in, not a copy, so calls can be chained.
        return frame;
    }

    static int SideArgument(py::handle value, const char* name)
    {
        return IntArgument(value, name, 1, FRAMEFX_MAX_SIDE);
    }
    static int ToneArgument(py::handle value, const char* name)
    {
        return IntArgument(value, name, FRAMEFX_TONE_MIN, FRAMEFX_TONE_MAX);
    }

private:
    // Holds no usable values until the constructor has called FramefxDefaultSettings.
    FramefxSettings settings_;
    FramefxInstance* instance_ = nullptr;
    // One frame or one change at a time; Python threads may share an Effect.
    std::mutex mutex_;
};

// A read-write attribute for one int setting.
template <int FramefxSettings::*field>
void DefineIntSetting(py::class_<Effect>& effect, const char* name, int lowest, int highest,
                      const char* doc)
{
    // The setter's lambda keeps `name` as a bare pointer, so the text must live as long as the
    // class; the string literals passed below do.
    effect.def_property(
        name, [](const Effect& self) { return self.settings().*field; },
        [name, lowest, highest](Effect& self, py::object value) {
            // Works on a copy: if IntArgument or Change throws, the Effect's own settings have not
            // been touched.
            FramefxSettings next = self.settings();
            next.*field = IntArgument(value, name, lowest, highest);
            self.Change(next);
        },
        doc);
}

// Leaves out what equals the constructor's default, apart from effects: an Effect of 640x480 with
// contrast 20 alone gives framefx.Effect(640, 480, effects=[], contrast=20). The names go through
// a list so that a single one prints as ['Grayscale'], without a tuple's trailing comma.
std::string Repr(const Effect& self)
{
    const FramefxSettings& s = self.settings();
    std::string text = "framefx.Effect(" + std::to_string(s.width) + ", " +
                       std::to_string(s.height) +
                       ", effects=" + std::string(py::repr(py::list(EffectNames(s))));
    for (const auto& [name, value] : {std::pair<const char*, int>{"brightness", s.brightness},
                                      {"contrast", s.contrast},
                                      {"saturation", s.saturation}})
        if (value != 0)
            text += std::string(", ") + name + "=" + std::to_string(value);
    const py::object rect = RectOf(s);
    if (!rect.is_none())
        text += ", rect=" + std::string(py::repr(rect));
    return text + ")";
}

}  // namespace

PYBIND11_MODULE(framefx, module)
{
    // The docstrings give the signatures in Python's terms.
    py::options options;
    // The setting lasts as long as `options` does, so that variable must stay in scope until the
    // last def below.
    options.disable_function_signatures();
    module.doc() =
        "Brightness, contrast and saturation, then numbered effects, applied in place to\n"
        "video frames: numpy uint8 arrays and PyAV video frames.\n\n"
        "The library's messages go to the logging module's 'framefx' logger.";
    module.attr("__version__") = std::to_string(FRAMEFX_VERSION_MAJOR) + "." +
                                 std::to_string(FRAMEFX_VERSION_MINOR) + "." +
                                 std::to_string(FRAMEFX_VERSION_PATCH);
    module.attr("TONE_MIN") = FRAMEFX_TONE_MIN;
    module.attr("TONE_MAX") = FRAMEFX_TONE_MAX;
    module.attr("MAX_SIDE") = FRAMEFX_MAX_SIDE;
    module.attr("EFFECT_COUNT") = FRAMEFX_EFFECT_COUNT;

    module.def(
        "effects",
        [] {
            py::dict effects;
            // Effect numbers start at 1 and include EFFECT_COUNT. A Python dict keeps the order of
            // insertion, which gives the number order that the docstring promises.
            for (int number = 1; number <= FRAMEFX_EFFECT_COUNT; ++number)
                effects[py::int_(number)] = py::str(FramefxEffectName(number));
            return effects;
        },
        "effects() -> dict[int, str]\n\n"
        "Every effect's number and name, in number order: {1: 'Grayscale', 2: 'Diffuse', ...}.\n"
        "Either one selects the effect; names match in any letter case.");

    py::class_<Effect> effect(
        module, "Effect",
        "Effect(width, height, effects=(), brightness=0, contrast=0, saturation=0, rect=None)\n\n"
        "Tone and effects for frames of width x height pixels (1 to MAX_SIDE each).\n\n"
        "effects: the effects in the order they run, as a sequence of numbers and names\n"
        "    ([5, 'MirrorLeftRight']) or a text such as '5, mirrorleftright'; at most\n"
        "    EFFECT_COUNT, the same one may come more than once. framefx.effects() lists them.\n"
        "brightness, contrast, saturation: TONE_MIN to TONE_MAX, 0 leaves the tone as it is.\n"
        "rect: (left, top, width, height) of the rectangle the effects work in, inside the\n"
        "    picture; a width or height of 0 reaches to the right or bottom edge. None is\n"
        "    the whole picture.\n\n"
        "Every value is checked: a TypeError or a ValueError names the argument and its\n"
        "range. The attributes of the same names read and change the settings between\n"
        "frames; a refused value changes nothing. Effects on different threads run in\n"
        "parallel; one Effect processes one frame at a time.");
    // All parameters are plain objects, so a wrong type reaches IntArgument, ReadEffects or
    // ReadRect and gets their message with the argument's name, instead of pybind11's general
    // complaint about incompatible arguments.
    effect.def(
        py::init<py::object, py::object, py::object, py::object, py::object, py::object,
                 py::object>(),
        py::arg("width"), py::arg("height"), py::arg("effects") = py::tuple(),
        py::arg("brightness") = 0, py::arg("contrast") = 0, py::arg("saturation") = 0,
        py::arg("rect") = py::none(),
        "Effect(width, height, effects=(), brightness=0, contrast=0, saturation=0, rect=None)\n\n"
        "Checks every value and makes the effect; see the class.");
    // With format left as None, ReadArray picks one from the shape, and a PyAV frame uses its own.
    effect.def("process", &Effect::Process, py::arg("frame"), py::arg("format") = py::none(),
               "process(frame, format=None) -> frame\n\n"
               "Changes the frame in place and returns it.\n\n"
               "frame: an av.VideoFrame of the effect's size, in its own format, or a writable\n"
               "    numpy uint8 array: YUV 4:2:0 ('yuv420p', 'nv12', 'nv21') at even sizes as\n"
               "    (height * 3 // 2, width), packed formats as (height, width, channels), or\n"
               "    (height, width) for 'gray'. Rows may be apart by more than a row's bytes\n"
               "    (a slice of a larger picture); pixels must lie side by side.\n"
               "format: the array's pixel format as libavutil names it ('bgr24', 'rgba',\n"
               "    'yuv420p'...). None means 'yuv420p' for 2-D arrays and 'bgr24' for\n"
               "    (height, width, 3) ones. Alpha comes out as it went in.\n\n"
               "A frame that does not fit raises a TypeError or ValueError and is left as it was.\n"
               "The interpreter lock is released while the frame is processed.");
    DefineIntSetting<&FramefxSettings::width>(effect, "width", 1, FRAMEFX_MAX_SIDE,
                                              "Frame width in pixels, 1 to MAX_SIDE.");
    DefineIntSetting<&FramefxSettings::height>(effect, "height", 1, FRAMEFX_MAX_SIDE,
                                               "Frame height in pixels, 1 to MAX_SIDE.");
    DefineIntSetting<&FramefxSettings::brightness>(
        effect, "brightness", FRAMEFX_TONE_MIN, FRAMEFX_TONE_MAX,
        "Brightness, TONE_MIN to TONE_MAX; 0 leaves it.");
    DefineIntSetting<&FramefxSettings::contrast>(effect, "contrast", FRAMEFX_TONE_MIN,
                                                 FRAMEFX_TONE_MAX,
                                                 "Contrast, TONE_MIN to TONE_MAX; 0 leaves it.");
    DefineIntSetting<&FramefxSettings::saturation>(
        effect, "saturation", FRAMEFX_TONE_MIN, FRAMEFX_TONE_MAX,
        "Saturation, TONE_MIN to TONE_MAX; 0 leaves it.");
    // Reading gives a new tuple of names, even where numbers were assigned, so the list can be
    // changed only by assigning a whole new one.
    effect.def_property(
        "effects", [](const Effect& self) { return EffectNames(self.settings()); },
        [](Effect& self, py::object effects) {
            FramefxSettings next = self.settings();
            ReadEffects(effects, &next);
            self.Change(next);
        },
        "The effects in the order they run, as a tuple of names; takes what the\n"
        "constructor's effects argument takes.");
    effect.def_property(
        "rect", [](const Effect& self) { return RectOf(self.settings()); },
        [](Effect& self, py::object rect) {
            // ReadRect stores the four sides one at a time, so a bad third side leaves the first
            // two already written; in this copy that does no harm.
            FramefxSettings next = self.settings();
            ReadRect(rect, &next);
            self.Change(next);
        },
        "(left, top, width, height) of the effect rectangle, or None for the whole picture.");
    effect.def("__repr__", &Repr, "The constructor call that makes an Effect with these settings.");
}

# SPDX-License-Identifier: LGPL-2.1-or-later
"""The Effect's settings: what it takes, what it refuses and how it says so."""
import pytest

import framefx


def test_effects_lists_every_number_and_name():
    effects = framefx.effects()
    assert list(effects) == list(range(1, framefx.EFFECT_COUNT + 1))
    assert effects[1] == "Grayscale" and effects[13] == "MirrorLeftRight"
    assert effects[17] == "GrayEdges"


@pytest.mark.parametrize("given,names", [
    ((), ()),
    ("", ()),
    ([5, 13], ("Negative", "MirrorLeftRight")),
    (["negative", "MIRRORLEFTRIGHT", 1], ("Negative", "MirrorLeftRight", "Grayscale")),
    (" 5 , oldphoto,5", ("Negative", "OldPhoto", "Negative")),
    ((12,) * framefx.EFFECT_COUNT, ("Mosaic",) * framefx.EFFECT_COUNT),
])
def test_effects_as_numbers_names_or_a_list_text(given, names):
    assert framefx.Effect(8, 8, effects=given).effects == names


def test_settings_read_back_as_given():
    effect = framefx.Effect(640, 360, effects="8", brightness=-255, contrast=255, saturation=7,
                            rect=(10, 20, 0, 100))
    assert (effect.width, effect.height) == (640, 360)
    assert (effect.brightness, effect.contrast, effect.saturation) == (-255, 255, 7)
    assert effect.rect == (10, 20, 0, 100)
    assert framefx.Effect(4, 4, rect=(0, 0, 0, 0)).rect is None
    assert repr(effect) == ("framefx.Effect(640, 360, effects=['OldPhoto'], brightness=-255, "
                            "contrast=255, saturation=7, rect=(10, 20, 0, 100))")


# Each refused value: the exception and the words its message must hold.
REFUSED = [
    (dict(width=0), ValueError, "width 0 is outside 1..16384"),
    (dict(height=16385), ValueError, "height 16385 is outside 1..16384"),
    (dict(width=2.0), TypeError, "width must be an int, not float"),
    (dict(height="8"), TypeError, "height must be an int, not str"),
    (dict(brightness=256), ValueError, "brightness 256 is outside -255..255"),
    (dict(contrast=-256), ValueError, "contrast -256 is outside -255..255"),
    (dict(saturation=2 ** 70), ValueError,
     "saturation 1180591620717411303424 is outside -255..255"),
    (dict(saturation=True), TypeError, "saturation must be an int, not bool"),
    (dict(brightness=None), TypeError, "brightness must be an int, not NoneType"),
    (dict(effects=[18]), ValueError, "effects: effects[0] 18 is outside 1..17"),
    (dict(effects=[1, 0]), ValueError, "effects: effects[1] 0 is outside 1..17"),
    (dict(effects="5,,13"), ValueError, "effects: effect list entry 2 is empty"),
    (dict(effects="sepia"), ValueError, "effects: unknown effect 'sepia'"),
    (dict(effects=["negative", "5,13"]), ValueError, "effects: unknown effect '5,13'"),
    (dict(effects=[1] * 18), ValueError, "effects: more than 17 effects"),
    (dict(effects="1," * 17 + "1"), ValueError, "effects: more than 17 effects"),
    (dict(effects=[1.0]), TypeError, "effects: an entry must be an effect number or name"),
    (dict(effects=5), TypeError, "effects must be a text or a sequence"),
    (dict(effects=b"5"), TypeError, "effects must be a text or a sequence"),
    (dict(rect=(0, 0, 8)), TypeError, "rect must be (left, top, width, height) or None"),
    (dict(rect="0000"), TypeError, "rect must be (left, top, width, height) or None"),
    (dict(rect=(0, 0, 0.5, 1)), TypeError, "rect: width must be an int, not float"),
    (dict(rect=(8, 0, 0, 0)), ValueError, "rect: rectLeft 8 is outside 0..7"),
    (dict(rect=(0, -1, 0, 0)), ValueError, "rect: rectTop -1 is outside 0..5"),
    (dict(rect=(2, 0, 7, 0)), ValueError, "rect: rectWidth 7 is outside 0..6"),
    (dict(rect=(0, 3, 1, 4)), ValueError, "rect: rectHeight 4 is outside 0..3"),
]


@pytest.mark.parametrize("arguments,error,message", REFUSED)
def test_the_constructor_refuses_with_the_argument_and_its_range(arguments, error, message):
    with pytest.raises(error) as refusal:
        framefx.Effect(**dict(dict(width=8, height=6), **arguments))
    assert message in str(refusal.value)


@pytest.mark.parametrize("arguments,error,message", REFUSED)
def test_a_refused_attribute_changes_nothing(arguments, error, message):
    effect = framefx.Effect(8, 6, effects=[5], brightness=3, rect=(1, 1, 2, 2))
    before = repr(effect)
    with pytest.raises(error) as refusal:
        for name, value in arguments.items():
            setattr(effect, name, value)
    assert message in str(refusal.value)
    assert repr(effect) == before


def test_a_smaller_size_must_keep_the_rectangle_inside():
    effect = framefx.Effect(100, 100, rect=(50, 50, 10, 10))
    with pytest.raises(ValueError, match="rect: rectLeft 50 is outside 0..39"):
        effect.width = 40
    assert effect.width == 100
    effect.rect = None
    effect.width = 40
    assert (effect.width, effect.rect) == (40, None)

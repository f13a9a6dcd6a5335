#!/usr/bin/env python3
# SPDX-License-Identifier: LGPL-2.1-or-later
"""The editors' descriptions of the frei0r filter against the filter itself.

The Kdenlive XML must have the structure of Kdenlive's own frei0r
descriptions and name only parameters that melt lists for frei0r.framefx (by
name or number), with defaults and ranges that map onto the filter's values;
the Shotcut QML must name only the filter's parameters. Where Kdenlive's own descriptions are
installed, the XML uses no element, attribute or parameter type they do not.

Usage: editor_descriptions_test.py SOURCE_DIR FILTER_DIR MELT
"""
import glob
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

source_dir, filter_dir, melt = sys.argv[1:4]
failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, file=sys.stderr)


def filter_parameters():
    """The parameters melt lists for the filter, by name and by number: each
    maps to its name, type, minimum, maximum and default."""
    environment = dict(os.environ, FREI0R_PATH=filter_dir)
    text = subprocess.run([melt, "-query", "filter=frei0r.framefx"], env=environment,
                          capture_output=True, text=True, check=True).stdout
    parameters = {}
    for block in text.split("  - identifier:")[1:]:
        fields = dict(re.findall(r"^    (\w+): (.*)$", block, re.M))
        parameters[fields["title"]] = parameters[block.split("\n")[0].strip()] = {
            "title": fields["title"],
            "type": fields["type"],
            "minimum": float(fields.get("minimum", "nan")),
            "maximum": float(fields.get("maximum", "nan")),
            "default": float(fields.get("default", "nan")),
        }
    return parameters


def effect_names():
    """The effect names the filter accepts in `effects`, in number order, lower
    case, and the effect count, both as the public header gives them."""
    header = open(os.path.join(source_dir, "include", "framefx.h")).read()
    macro = re.search(r"#define FRAMEFX_EFFECT_NAMES(.*?)\n\n", header, re.S).group(1)
    count = int(re.search(r"^#define FRAMEFX_EFFECT_COUNT (\d+)$", header, re.M).group(1))
    return [name.lower() for name in re.findall(r'"(\w+)"', macro)], count


def close(a, b):
    return abs(a - b) < 1e-9


parameters = filter_parameters()
names, effect_count = effect_names()
if "effects" not in parameters or len(names) != effect_count:
    fail("melt lists no effects parameter, or the header not %d effect names" % effect_count)

# ---- Kdenlive
kdenlive_file = os.path.join(source_dir, "frei0r", "kdenlive", "frei0r_framefx.xml")
effect = ElementTree.parse(kdenlive_file).getroot()
if effect.tag != "effect" or effect.get("tag") != "frei0r.framefx" or \
        effect.get("id") != "frei0r.framefx":
    fail("Kdenlive: the root is not <effect tag=\"frei0r.framefx\" id=\"frei0r.framefx\">")
for child in ("name", "description", "author"):
    element = effect.find(child)
    if element is None or not (element.text or "").strip():
        fail("Kdenlive: no text in <%s>" % child)

# What the XML may use: what Kdenlive 22.12's own frei0r descriptions use for
# these kinds of parameter, narrowed to the installed ones where present.
allowed_types = {"list", "animated"}
allowed_attributes = {"type", "name", "default", "min", "max", "factor", "suffix", "paramlist",
                      "decimals"}
allowed_children = {"name", "comment", "paramlistdisplay"}
own_files = glob.glob("/usr/share/kdenlive/effects/frei0r_*.xml")
if own_files:
    own_types, own_attributes, own_children = set(), set(), set()
    for own_file in own_files:
        for own_parameter in ElementTree.parse(own_file).getroot().iter("parameter"):
            own_types.add(own_parameter.get("type"))
            own_attributes.update(own_parameter.keys())
            own_children.update(child.tag for child in own_parameter)
    allowed_types &= own_types
    allowed_attributes &= own_attributes
    allowed_children &= own_children
else:
    print("Kdenlive's own descriptions are not installed: the built-in structure is used")

covered = set()
covered_names = set()
for parameter in effect.iter("parameter"):
    name = parameter.get("name")
    covered_names.add(name)
    kind = parameter.get("type")
    where = "Kdenlive parameter %s" % name
    if name not in parameters:
        fail("%s: melt lists no such parameter" % where)
        continue
    covered.add(parameters[name]["title"])
    if kind not in allowed_types:
        fail("%s: type %s is not one Kdenlive's frei0r descriptions use" % (where, kind))
    for attribute in set(parameter.keys()) - allowed_attributes:
        fail("%s: attribute %s is not one Kdenlive's frei0r descriptions use" % (where, attribute))
    for child in {child.tag for child in parameter} - allowed_children:
        fail("%s: element <%s> is not one Kdenlive's frei0r descriptions use" % (where, child))
    if parameter.find("name") is None or not parameter.find("name").text:
        fail("%s: no <name>" % where)
    plugin = parameters[name]
    if kind == "list":
        if plugin["type"] != "string":
            fail("%s: a list for a %s parameter" % (where, plugin["type"]))
        values = parameter.get("paramlist", "").split(";")
        display = parameter.findtext("paramlistdisplay", "").split(",")
        if values != [""] + names:
            fail("%s: the list is not 'none' and then the %d effects in order" % (where, effect_count))
        if len(display) != len(values):
            fail("%s: %d display names for %d values" % (where, len(display), len(values)))
        if parameter.get("default") != "":
            fail("%s: the default selects an effect" % where)
    elif kind == "animated":
        if plugin["type"] != "float":
            fail("%s: an animated value for a %s parameter" % (where, plugin["type"]))
            continue
        # Kdenlive shows the filter's value times the factor; min and max are shown values.
        factor = float(parameter.get("factor", "1"))
        minimum = float(parameter.get("min")) / factor
        maximum = float(parameter.get("max")) / factor
        default = float(parameter.get("default"))
        if not (close(minimum, plugin["minimum"]) and close(maximum, plugin["maximum"])):
            fail("%s: the slider covers %g..%g, the filter %g..%g"
                 % (where, minimum, maximum, plugin["minimum"], plugin["maximum"]))
        if not close(default, plugin["default"]):
            fail("%s: default %g, the filter's %g" % (where, default, plugin["default"]))
titles = {parameter["title"] for parameter in parameters.values()}
for name in sorted(titles - covered - {"args"}):
    fail("Kdenlive: no control for the filter's %s" % name)

# ---- Shotcut
shotcut_dir = os.path.join(source_dir, "frei0r", "shotcut", "framefx")
meta = open(os.path.join(shotcut_dir, "meta.qml")).read()
ui = open(os.path.join(shotcut_dir, "ui.qml")).read()
if "mlt_service: 'frei0r.framefx'" not in meta:
    fail("Shotcut: meta.qml names another service than frei0r.framefx")
named = set(re.findall(r"property: '(\w+)'", meta))
named.update(re.findall(r"'(\w+)'", re.search(r"simpleProperties: \[(.*?)\]", meta).group(1)))
named.update(re.findall(r"filter\.(?:set|get|getDouble|keyframeCount)\('(\w+)'", ui))
named.update(re.findall(r"(?:updateFilter|toFilter|toShown)\('(\w+)'", ui))
named.update(re.findall(r"toggleKeyframes\(checked, '(\w+)'", ui))
for listed in re.findall(r"(?:keyframableParameters|parameters|toneParameters|"
                         r"rectangleParameters): \[(.*?)\]", ui):
    named.update(re.findall(r"'(\w+)'", listed))
for name in sorted(named - set(parameters)):
    fail("Shotcut: the QML names %s, which the filter does not have" % name)
for name in sorted(titles - {parameters[name]["title"] for name in named & set(parameters)}
                   - {"args"}):
    fail("Shotcut: no control for the filter's %s" % name)
# MLT's XML writer drops properties named width and height: a project saved
# by either editor would lose them.
for name in sorted((named | covered_names) & {"width", "height"}):
    fail("the editors address %s by name, which a saved project loses" % name)
values = re.findall(r"value: '(\w*)'", ui)
if values != [""] + names:
    fail("Shotcut: the effect list is not 'none' and then the %d effects in order" % effect_count)

if failures:
    print("%d failure(s)" % len(failures), file=sys.stderr)
    sys.exit(1)
print("the Kdenlive and Shotcut descriptions name the filter's parameters with its ranges")

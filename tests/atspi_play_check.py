#!/usr/bin/python3
"""What a screen reader hears over the AT-SPI bus as a play starts and ends: the player's
animated state changes, on and off, and reads the same afterwards. And as another clip loads:
the player's name, which the reader keeps as it first read it unless it is told of a change.
usage: atspi_play_check.py VIEWER (in a session with the AT-SPI bus, see accessibility_check.sh)"""
import os
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
from atspi_steps import control, press, run_viewer  # noqa: E402

heard = []
names = []


def on_event(event):
    if event.source.getRoleName() == "animation":
        heard.append((event.type, event.detail1,
                      event.source.getState().contains(pyatspi.STATE_ANIMATED)))


failure = run_viewer(sys.argv[1],
                     [lambda: press("menu item", "aviFindFile"),
                      lambda: press("push button", "Play"),
                      lambda: press("push button", "Stop"),
                      lambda: names.append(control("animation").name) or True,
                      lambda: press("menu item", "aviEmptyRecycle"),
                      lambda: names.append(control("animation").name) or True],
                     [("object:state-changed:animated", on_event),
                      # As a reader does: the news of a name keeps the name it read up to date.
                      ("object:property-change:accessible-name", lambda event: None)])

expected = [("object:state-changed:animated", 1, True), ("object:state-changed:animated", 0, False)]
if heard != expected:
    raise SystemExit(f"atspi_play_check: heard {heard}, not {expected} ({failure})")
if names != ["aviFindFile", "aviEmptyRecycle"]:
    raise SystemExit(f"atspi_play_check: the player read as {names} as two clips loaded")
print("atspi_play_check: the start and the end of a play, and the clips' names, were heard")

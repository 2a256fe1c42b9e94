#!/usr/bin/python3
"""What a screen reader hears over the AT-SPI bus as a play starts and ends: the player's
animated state changes, on and off, and reads the same afterwards.
usage: atspi_play_check.py VIEWER (in a session with the AT-SPI bus, see accessibility_check.sh)"""
import subprocess
import sys

import pyatspi
from gi.repository import GLib

heard = []


def on_event(event):
    if event.source.getRoleName() == "animation":
        heard.append((event.type, event.detail1,
                      event.source.getState().contains(pyatspi.STATE_ANIMATED)))


def viewer_app():
    desktop = pyatspi.Registry.getDesktop(0)
    return next((app for app in desktop if app is not None and app.name == "smotrim"), None)


def find(node, wanted, depth=0):
    if node is None or depth > 12:
        return None
    if wanted(node):
        return node
    for child in node:
        found = find(child, wanted, depth + 1)
        if found:
            return found
    return None


def press(role, name):
    node = find(viewer_app(), lambda n: n.getRoleName() == role and n.name == name)
    if node is None:
        raise SystemExit(f"atspi_play_check: no {role} {name}")
    node.queryAction().doAction(0)


viewer = subprocess.Popen([sys.argv[1]])
steps = [lambda: viewer_app() is not None,
         lambda: press("menu item", "aviFindFile") or True,
         lambda: press("push button", "Play") or True,
         lambda: press("push button", "Stop") or True,
         lambda: pyatspi.Registry.stop() or True]
failure = []


def step():
    try:
        if steps[0]():
            steps.pop(0)
    except Exception as error:  # the viewer's tree may still be forming
        failure[:] = [error]
    return bool(steps)


def give_up():
    failure.append("timed out")
    pyatspi.Registry.stop()
    return False


pyatspi.Registry.registerEventListener(on_event, "object:state-changed:animated")
GLib.timeout_add(1000, step)
GLib.timeout_add_seconds(60, give_up)
pyatspi.Registry.start()
viewer.terminate()
viewer.wait()

expected = [("object:state-changed:animated", 1, True), ("object:state-changed:animated", 0, False)]
if heard != expected:
    raise SystemExit(f"atspi_play_check: heard {heard}, not {expected} ({failure})")
print("atspi_play_check: the start and the end of a play were heard")

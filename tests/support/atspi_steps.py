"""What the AT-SPI checks share: the viewer as a screen reader finds it on the bus, its controls
by role and name, and a run of steps taken one a second while the listeners hear the bus."""
import subprocess

import pyatspi
from gi.repository import GLib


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


def control(role, name=None):
    node = find(viewer_app(), lambda n: n.getRoleName() == role and name in (None, n.name))
    if node is None:
        raise LookupError(f"no {role} {name or ''}")
    return node


def press(role, name):
    control(role, name).queryAction().doAction(0)
    return True


def run_viewer(viewer, steps, listeners):
    """Starts the viewer, takes each step (a callable that returns True when done; one that
    raises is tried again, as the viewer's tree may still be forming) once the viewer is on the
    bus, hears the bus a second longer and ends the viewer. Returns what went wrong: an empty list
    when every step was taken."""
    process = subprocess.Popen([viewer])
    steps = [lambda: viewer_app() is not None] + list(steps)
    failure = []

    def step():
        if not steps:  # a second after the last step: what it made has been heard
            pyatspi.Registry.stop()
            return False
        try:
            if steps[0]():
                steps.pop(0)
        except Exception as error:
            failure[:] = [error]
        return True

    def give_up():
        failure.append("timed out")
        pyatspi.Registry.stop()
        return False

    for kind, listener in listeners:
        pyatspi.Registry.registerEventListener(listener, kind)
    GLib.timeout_add(1000, step)
    GLib.timeout_add_seconds(90, give_up)
    pyatspi.Registry.start()
    process.terminate()
    process.wait()
    return failure if steps else []

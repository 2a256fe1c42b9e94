#!/usr/bin/python3
"""What a screen reader hears of the entry panel over the AT-SPI bus. The panel takes no focus as
it shows: the window has it and says so, and what the panel asks (its prompt) is told as the
window's description, each time it shows. When "Установить" is pressed from the keyboard the
panel hides and the focus is told to be on the window, not on the hidden button. The field and
its arrows are named by the prompt, and read by the prompt shown now after another one.
usage: atspi_entry_check.py VIEWER (in a session with the AT-SPI bus, see accessibility_check.sh)"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
from atspi_steps import control, press, run_viewer  # noqa: E402

PROMPT = "Установите число повторов (0) - бесконечно"
START_PROMPT = "Установите номер начального кадра"
heard = {}  # what was heard during each stretch of steps
stretch = ["start"]
names = {}  # what the field and its arrows read as, by the prompt shown


def begin(name):
    stretch[0] = name
    return True


def on_event(event):
    role = event.source.getRoleName()
    description = event.source.description if role == "frame" else ""
    heard.setdefault(stretch[0], []).append((event.type, role, event.detail1, description))


def read_names(prompt):
    names[prompt] = [control(role).name for role in ("text", "spin button")]
    return True


def window_focused():
    # No window manager here: the X input focus makes the window active, as a click would.
    return subprocess.run("xdotool search --onlyvisible --name 'Смотрим' windowfocus",
                          shell=True).returncode == 0


failure = run_viewer(sys.argv[1], [
    window_focused,
    lambda: press("menu item", "aviFindFile"),
    lambda: begin("panel shows"),
    lambda: press("menu item", "Число повторов"),
    lambda: begin("into the panel"),
    lambda: control("text").queryComponent().grabFocus(),
    lambda: control("push button", "Установить").queryComponent().grabFocus(),
    lambda: begin("pressed by keyboard"),
    lambda: subprocess.run(["xdotool", "key", "space"]).returncode == 0,
    lambda: begin("panel shows again"),
    lambda: press("menu item", "Число повторов"),
    lambda: begin("another prompt"),
    lambda: press("menu item", "Номер стартового кадра"),
    lambda: read_names(START_PROMPT),
    lambda: press("menu item", "Число повторов"),
    lambda: read_names(PROMPT),
], [("focus:", on_event), ("object:state-changed:focused", on_event),
    ("object:property-change:accessible-description", on_event),
    ("object:property-change:accessible-name", on_event)])

problems = [f"the steps failed: {failure}"] if failure else []
for name in ("panel shows", "panel shows again"):
    events = heard.get(name, [])
    focus = [role for kind, role, _, _ in events if kind == "focus:"]
    told = [i for i, (kind, role, _, text) in enumerate(events)
            if kind.endswith("accessible-description") and role == "frame" and text == PROMPT]
    if focus != ["frame"]:
        problems.append(f"{name}: the focus was told on {focus}, not on the window alone")
    if not told:
        problems.append(f"{name}: the prompt was not told as the window's description")
events = heard.get("pressed by keyboard", [])
focus = [role for kind, role, _, _ in events if kind == "focus:"]
gained = [role for kind, role, on, _ in events if kind.endswith("focused") and on]
if focus != ["frame"] or gained[-1:] != ["frame"]:
    problems.append(f"after the press the focus was told on {focus} (gained by {gained}), "
                    "not on the window")
for prompt in (START_PROMPT, PROMPT):
    if names.get(prompt) != [prompt, prompt]:
        problems.append(f"with the prompt {prompt!r} shown the field and its arrows read as "
                        f"{names.get(prompt)}")
if problems:
    raise SystemExit("atspi_entry_check: " + "; ".join(problems) + f"\nheard: {heard}")
print("atspi_entry_check: the focus and the prompt were told as the panel showed and hid")

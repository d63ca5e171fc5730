#!/usr/bin/python3
"""Reads one application's accessibility tree through AT-SPI, as a screen reader does, and prints
it as JSON: every node shown on screen with its role, name and states, and the interactive ones
that have no name or cannot take the focus.

Usage: atspi_tree.py PID     the tree, as JSON; exit status 2 if no application of that process
                             is found
       atspi_tree.py --bus   the accessibility bus's address, once the session bus has one
Runs against the session bus named by DBUS_SESSION_BUS_ADDRESS (the test's own private bus).
"""
import json
import sys

import pyatspi

# What a user acts on: each needs a name, and the keyboard must be able to reach it.
INTERACTIVE = {
    pyatspi.ROLE_PUSH_BUTTON,
    pyatspi.ROLE_TOGGLE_BUTTON,
    pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_PASSWORD_TEXT,
    pyatspi.ROLE_LIST_ITEM,
    pyatspi.ROLE_MENU_ITEM,
    pyatspi.ROLE_LINK,
    pyatspi.ROLE_COMBO_BOX,
}
MAX_NODES = 20000


def find_application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:  # an application that went away meanwhile
            continue
    return None


def object_attributes(node):
    """The object's attributes (aria-current as "current", a list item's "posinset" and "setsize")."""
    try:
        return dict(pair.split(":", 1) for pair in node.getAttributes() if ":" in pair)
    except Exception:
        return {}


def walk(node, path, out, seen):
    if node is None or len(seen) >= MAX_NODES:
        return
    key = (node.get_process_id(), node.path)
    if key in seen:
        return
    seen.add(key)
    states = node.getState()
    shown = states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
    role = node.getRole()
    entry = {
        "role": node.getRoleName(),
        "name": (node.name or "").strip(),
        "focusable": states.contains(pyatspi.STATE_FOCUSABLE),
        "focused": states.contains(pyatspi.STATE_FOCUSED),
        "selected": states.contains(pyatspi.STATE_SELECTED),
        "pressed": states.contains(pyatspi.STATE_PRESSED),
        "expanded": states.contains(pyatspi.STATE_EXPANDED),
        "editable": states.contains(pyatspi.STATE_EDITABLE),
        "selectable": states.contains(pyatspi.STATE_SELECTABLE),
        "attributes": object_attributes(node),
        "path": path,
    }
    if shown:
        out["nodes"].append(entry)
        interactive = role in INTERACTIVE or (role == pyatspi.ROLE_TEXT and entry["editable"])
        if interactive and not entry["name"]:
            out["unnamed"].append(entry)
        if interactive and not entry["focusable"]:
            out["unreachable"].append(entry)
    for index in range(node.childCount):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            continue
        walk(child, f"{path}/{entry['role']}[{index}]", out, seen)


def bus_address():
    from gi.repository import Gio

    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    answer = session.call_sync(
        "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, None, Gio.DBusCallFlags.NONE, 5000, None
    )
    return answer.unpack()[0]


def main():
    if sys.argv[1] == "--bus":
        print(bus_address())
        return 0
    pid = int(sys.argv[1])
    app = find_application(pid)
    if app is None:
        print(f"no accessible application of process {pid}", file=sys.stderr)
        return 2
    out = {"nodes": [], "unnamed": [], "unreachable": []}
    walk(app, "", out, set())
    json.dump(out, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())

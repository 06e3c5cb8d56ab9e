#!/usr/bin/python3
"""Reads the program's window as a screen reader does, over AT-SPI.

  a11y_probe.py tree APP_NAME         the field's name and label relations,
                                      the bar's and the pane's names
  a11y_probe.py bar APP_NAME SECONDS  prints the bar's value each time it
                                      changes, until it has moved through
                                      three values between 0 and 100 %

Both wait (bounded) for the application to appear on the accessibility bus.
Exit code 0 when what was looked for was found, 1 otherwise.
"""
import sys
import time

import pyatspi


def find_app(name, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    names = [a.name for a in pyatspi.Registry.getDesktop(0) if a is not None]
    sys.exit(f"FAIL: no application named {name!r} on the accessibility bus (seen: {names})")


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def find(app, role, name, limit=30):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        for node in walk(app):
            if node.getRole() == role and node.name == name:
                return node
        time.sleep(0.2)
    seen = sorted({(n.getRoleName(), n.name) for n in walk(app) if n.name})
    sys.exit(f"FAIL: no {pyatspi.Role(role)} named {name!r}; named objects: {seen}")


def targets(node, relation):
    for rel in node.getRelationSet():
        if rel.getRelationType() == relation:
            return [rel.getTarget(i) for i in range(rel.getNTargets())]
    return []


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def check_tree(app_name):
    app = find_app(app_name, 60)
    field = find(app, pyatspi.ROLE_TEXT, "Video ID")
    labels = targets(field, pyatspi.RELATION_LABELLED_BY)
    if len(labels) != 1 or labels[0].getRole() != pyatspi.ROLE_LABEL:
        sys.exit(f"FAIL: the field is labelled by {[(l.getRoleName(), l.name) for l in labels]}")
    label = labels[0]
    if not label.name.startswith("Video ID https://"):
        sys.exit(f"FAIL: the field's label reads {label.name!r}")
    if field not in targets(label, pyatspi.RELATION_LABEL_FOR):
        sys.exit("FAIL: the label does not say it is the field's label")
    print(f"field: name {field.name!r}, text {text_of(field)!r}, labelled by {label.name!r} (label for it)")
    bar = find(app, pyatspi.ROLE_PROGRESS_BAR, "Download progress")
    print(f"bar: name {bar.name!r}, value {bar.queryValue().currentValue}")
    pane = find(app, pyatspi.ROLE_FILLER, "Video preview")
    print(f"pane: {pane.getRoleName()} named {pane.name!r}, {pane.childCount} child(ren)")


def watch_bar(app_name, limit):
    app = find_app(app_name, 60)
    bar = find(app, pyatspi.ROLE_PROGRESS_BAR, "Download progress")
    value = bar.queryValue()
    seen = []
    end = time.monotonic() + limit
    while time.monotonic() < end:
        current = value.currentValue
        if not seen or current != seen[-1]:
            seen.append(current)
            print(f"bar value {current}", flush=True)
        if len({v for v in seen if 0 < v < value.maximumValue}) >= 3:
            return
        time.sleep(0.05)
    sys.exit(f"FAIL: the bar's value did not move through three values within {limit}s: {seen}")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "tree":
        check_tree(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "bar":
        watch_bar(sys.argv[2], float(sys.argv[3]))
    else:
        sys.exit(__doc__)

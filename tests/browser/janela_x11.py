#!/usr/bin/env python3
"""Looks at the program's native window on an X display (a virtual one in the tests).

  janela_x11.py wait TITLE [PID]   waits for the top-level window; prints "W H MINW MINH ICON"
                                   (ICON: 1 when the window carries an icon, else 0)
  janela_x11.py close TITLE [PID]  asks the window to close, as its close button does
  janela_x11.py list TITLE         prints every top-level window of that title: id, owner's
                                   pid, map state

With PID, only a window that process owns (_NET_WM_PID) counts.
"""
import sys
import time

from Xlib import X, display, protocol


def pid_of(d, w):
    p = w.get_full_property(d.intern_atom("_NET_WM_PID"), X.AnyPropertyType)
    return p.value[0] if p and len(p.value) else None


def find(d, title, pid=None, timeout=30.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for w in d.screen().root.query_tree().children:
            try:
                if (w.get_wm_name() == title and w.get_attributes().map_state == X.IsViewable
                        and (pid is None or pid_of(d, w) == pid)):
                    return w
            except Exception:  # a window that went away while we looked
                pass
        time.sleep(0.2)
    sys.exit(f"no window titled {title!r} after {timeout} s")


def main():
    action, title = sys.argv[1], sys.argv[2]
    pid = int(sys.argv[3]) if len(sys.argv) > 3 else None
    d = display.Display()
    if action == "list":
        for w in d.screen().root.query_tree().children:
            try:
                if w.get_wm_name() == title:
                    print(hex(w.id), pid_of(d, w), w.get_attributes().map_state)
            except Exception:
                pass
        return
    w = find(d, title, pid)
    if action == "wait":
        g = w.get_geometry()
        hints = w.get_wm_normal_hints()
        icon = w.get_full_property(d.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
        print(g.width, g.height, hints.min_width, hints.min_height, 1 if icon else 0)
    elif action == "close":
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        ev = protocol.event.ClientMessage(window=w, client_type=protocols,
                                          data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        w.send_event(ev, event_mask=X.NoEventMask)
        d.flush()
    else:
        sys.exit("unknown action " + action)


if __name__ == "__main__":
    main()

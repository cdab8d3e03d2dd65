#!/usr/bin/python3
# A user's mouse and keyboard for a headless wlroots compositor, spoken over the raw Wayland wire:
# one virtual pointer (zwlr_virtual_pointer_v1) and one virtual keyboard (zwp_virtual_keyboard_v1)
# on the seat for as long as this object lives. Devices made per event would be gone, or just
# arriving, while the clients bind them: their first events get lost.
#
# As a program it reads one command a line on standard input and answers "ok" once the compositor
# has taken it (or "error: why"):
#   move X Y            the pointer to (X, Y) in the layout's logical pixels
#   down|up BUTTON      left, right or middle
#   click BUTTON        press and release where the pointer is
#   drag X1 Y1 X2 Y2    press the left button at the first point, move there in steps, release
#   key COMBO           e.g. Return, shift+Right, ctrl+z, Escape, F1, a
#   type TEXT           the rest of the line, letter by letter (US layout)
#   virtual_input.py SOCKET WIDTH HEIGHT   (the layout's logical extent)
import array
import os
import socket
import struct
import sys
import time

BUTTONS = {"left": 0x110, "right": 0x111, "middle": 0x112}
BTN_LEFT, BTN_RIGHT = BUTTONS["left"], BUTTONS["right"]

# Keys by their xkb names, as evdev codes (the compositor adds 8 for xkb).
KEYS = {"Escape": 1, "BackSpace": 14, "Tab": 15, "Return": 28, "space": 57, "Delete": 111, "Home": 102,
        "End": 107, "Up": 103, "Left": 105, "Right": 106, "Down": 108, "minus": 12, "equal": 13,
        "comma": 51, "period": 52, "slash": 53}
KEYS.update({f"F{n}": 58 + n for n in range(1, 11)})
KEYS.update({"F11": 87, "F12": 88})
KEYS.update(zip("1234567890", range(2, 12)))
KEYS.update(zip("qwertyuiop", range(16, 26)))
KEYS.update(zip("asdfghjkl", range(30, 39)))
KEYS.update(zip("zxcvbnm", range(44, 51)))
TEXT_KEYS = {" ": "space", "-": "minus", "=": "equal", ",": "comma", ".": "period", "/": "slash"}
# The modifier keys and their bits in the keymap below.
MODIFIERS = {"shift": (42, 1), "ctrl": (29, 4), "alt": (56, 8), "super": (125, 64)}
# The compositor compiles the keymap with its own xkb data; clients get it back resolved.
KEYMAP = b"""xkb_keymap {
    xkb_keycodes { include "evdev+aliases(qwerty)" };
    xkb_types { include "complete" };
    xkb_compat { include "complete" };
    xkb_symbols { include "pc+us+inet(evdev)" };
};
\0"""


class VirtualInput:
    def __init__(self, display, extent):
        """`display`: the compositor's socket path; `extent`: the layout's logical (width, height)."""
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(display)
        self.extent = extent
        self.next_id = 2
        self.buffer = b""
        registry = self.new_id()
        self.send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
        globals_ = {}
        for object_id, opcode, body in self.roundtrip():
            if object_id == registry and opcode == 0:  # wl_registry.global
                name, = struct.unpack_from("<I", body, 0)
                interface, _ = self.string(body, 4)
                globals_[interface] = name
        for needed in ("wl_seat", "zwlr_virtual_pointer_manager_v1", "zwp_virtual_keyboard_manager_v1"):
            if needed not in globals_:
                raise RuntimeError(f"the compositor does not offer {needed}")
        seat = self.bind(registry, globals_["wl_seat"], "wl_seat", 1)
        pointers = self.bind(registry, globals_["zwlr_virtual_pointer_manager_v1"], "zwlr_virtual_pointer_manager_v1", 1)
        keyboards = self.bind(registry, globals_["zwp_virtual_keyboard_manager_v1"], "zwp_virtual_keyboard_manager_v1", 1)
        self.pointer = self.new_id()
        self.send(pointers, 0, struct.pack("<II", seat, self.pointer))  # create_virtual_pointer
        self.keyboard = self.new_id()
        self.send(keyboards, 0, struct.pack("<II", seat, self.keyboard))  # create_virtual_keyboard
        keymap = os.memfd_create("keymap")
        os.write(keymap, KEYMAP)
        # keymap(format XKB_V1, fd, size): the descriptor travels beside the message.
        self.send(self.keyboard, 0, struct.pack("<II", 1, len(KEYMAP)), fds=[keymap])
        os.close(keymap)
        self.modifiers = 0
        self.roundtrip()

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def send(self, object_id, opcode, body, fds=()):
        message = struct.pack("<II", object_id, ((8 + len(body)) << 16) | opcode) + body
        if fds:
            self.sock.sendmsg([message], [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", fds))])
        else:
            self.sock.sendall(message)

    @staticmethod
    def pack_string(text):
        data = text.encode() + b"\0"
        return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)

    @staticmethod
    def string(body, offset):
        length, = struct.unpack_from("<I", body, offset)
        text = body[offset + 4:offset + 4 + length - 1].decode()
        return text, offset + 4 + length + (-length % 4)

    def bind(self, registry, name, interface, version):
        object_id = self.new_id()
        self.send(registry, 0, struct.pack("<I", name) + self.pack_string(interface) + struct.pack("<II", version, object_id))
        return object_id

    def roundtrip(self):
        """The events that came before the compositor answered a sync."""
        callback = self.new_id()
        self.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
        events = []
        while True:
            while len(self.buffer) < 8 or len(self.buffer) < (struct.unpack_from("<I", self.buffer, 4)[0] >> 16):
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise RuntimeError("the compositor closed the connection")
                self.buffer += chunk
            object_id, word = struct.unpack_from("<II", self.buffer, 0)
            size, opcode = word >> 16, word & 0xFFFF
            body, self.buffer = self.buffer[8:size], self.buffer[size:]
            if object_id == 1 and opcode == 0:  # wl_display.error
                raise RuntimeError(f"protocol error: {body!r}")
            if object_id == callback:
                return events
            events.append((object_id, opcode, body))

    @staticmethod
    def now():
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    # The pointer.

    def move(self, x, y):
        width, height = self.extent
        self.send(self.pointer, 1, struct.pack("<IIIII", self.now(), int(x), int(y), width, height))  # motion_absolute
        self.send(self.pointer, 4, b"")  # frame
        self.roundtrip()

    def button(self, button, pressed):
        self.send(self.pointer, 2, struct.pack("<III", self.now(), button, 1 if pressed else 0))
        self.send(self.pointer, 4, b"")
        self.roundtrip()

    def click(self, button):
        self.button(button, True)
        time.sleep(0.02)
        self.button(button, False)
        time.sleep(0.02)

    def drag(self, start, end, steps=8):
        """A press, a move in steps as a hand makes it, and a release."""
        self.move(*start)
        time.sleep(0.02)
        self.button(BTN_LEFT, True)
        for step in range(1, steps + 1):
            time.sleep(0.015)
            self.move(start[0] + (end[0] - start[0]) * step / steps, start[1] + (end[1] - start[1]) * step / steps)
        time.sleep(0.03)
        self.button(BTN_LEFT, False)
        time.sleep(0.02)

    # The keyboard.

    def set_modifiers(self, mask):
        self.modifiers = mask
        self.send(self.keyboard, 2, struct.pack("<IIII", mask, 0, 0, 0))  # modifiers

    def send_key(self, code, pressed):
        self.send(self.keyboard, 1, struct.pack("<III", self.now(), code, 1 if pressed else 0))

    def key(self, combo):
        """A key with its modifiers held, e.g. "ctrl+shift+s"."""
        *held, name = combo.split("+")
        if name not in KEYS and name.lower() in KEYS and len(name) == 1:
            held.append("shift")
            name = name.lower()
        if name not in KEYS:
            raise ValueError(f"unknown key {name!r}")
        mask = 0
        for modifier in held:
            code, bit = MODIFIERS[modifier.lower()]
            self.send_key(code, True)
            mask |= bit
            self.set_modifiers(mask)
        self.send_key(KEYS[name], True)
        self.roundtrip()
        time.sleep(0.01)
        self.send_key(KEYS[name], False)
        for modifier in reversed(held):
            code, bit = MODIFIERS[modifier.lower()]
            self.send_key(code, False)
            mask &= ~bit
            self.set_modifiers(mask)
        self.roundtrip()
        time.sleep(0.01)

    def type(self, text):
        for letter in text:
            self.key(TEXT_KEYS.get(letter, letter))

    def close(self):
        self.send(self.keyboard, 3, b"")  # destroy
        self.send(self.pointer, 8, b"")  # destroy
        self.roundtrip()
        self.sock.close()


def serve(device):
    for line in sys.stdin:
        words = line.rstrip("\n").split(" ")
        try:
            command, arguments = words[0], words[1:]
            if command == "move":
                device.move(float(arguments[0]), float(arguments[1]))
            elif command in ("down", "up"):
                device.button(BUTTONS[arguments[0]], command == "down")
            elif command == "click":
                device.click(BUTTONS[arguments[0]])
            elif command == "drag":
                x1, y1, x2, y2 = map(float, arguments)
                device.drag((x1, y1), (x2, y2))
            elif command == "key":
                device.key(arguments[0])
            elif command == "type":
                device.type(" ".join(arguments))
            else:
                raise ValueError(f"unknown command {command!r}")
            print("ok", flush=True)
        except (ValueError, IndexError, KeyError, RuntimeError, OSError) as error:
            print(f"error: {error}", flush=True)
    device.close()


if __name__ == "__main__":
    serve(VirtualInput(sys.argv[1], (int(sys.argv[2]), int(sys.argv[3]))))

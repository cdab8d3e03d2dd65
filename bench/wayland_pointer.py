# A pointer for a headless wlroots compositor, spoken over the raw Wayland wire: one virtual
# pointer (zwlr_virtual_pointer_v1) on the seat for as long as the object lives, as a user's mouse
# is there all along; a pointer made per event would be gone before the clients had bound it.
import os
import socket
import struct
import time

BTN_LEFT = 0x110
BTN_RIGHT = 0x111


class VirtualPointer:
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
                interface, offset = self.string(body, 4)
                globals_[interface] = name
        if "zwlr_virtual_pointer_manager_v1" not in globals_:
            raise RuntimeError("the compositor offers no virtual pointers")
        seat = self.bind(registry, globals_["wl_seat"], "wl_seat", 1)
        manager = self.bind(registry, globals_["zwlr_virtual_pointer_manager_v1"], "zwlr_virtual_pointer_manager_v1", 1)
        self.pointer = self.new_id()
        self.send(manager, 0, struct.pack("<II", seat, self.pointer))  # create_virtual_pointer
        self.roundtrip()

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def send(self, object_id, opcode, body):
        self.sock.sendall(struct.pack("<II", object_id, ((8 + len(body)) << 16) | opcode) + body)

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

    def move(self, x, y):
        width, height = self.extent
        self.send(self.pointer, 1, struct.pack("<IIIII", self.now(), x, y, width, height))  # motion_absolute
        self.send(self.pointer, 4, b"")  # frame
        self.roundtrip()

    def click(self, button):
        for state in (1, 0):
            self.send(self.pointer, 2, struct.pack("<III", self.now(), button, state))  # button
            self.send(self.pointer, 4, b"")
            self.roundtrip()
            time.sleep(0.02)

    def close(self):
        self.send(self.pointer, 8, b"")  # destroy
        self.sock.close()

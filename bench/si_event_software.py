"""The event software's end of a ComSiBP/ComSiEP target, for scripted runs: a pseudo-terminal
whose far end the program opens as its target port, SI frames built and cut from the bytes
the program writes (extended frames, base frames with DLE escaping, lone NAKs)."""
import os
import termios
import tty

STX, ETX, ACK, DLE, NAK, WAKEUP = 0x02, 0x03, 0x06, 0x10, 0x15, 0xFF


def crc(data):
    """The SPORTident CRC (polynomial 0x8005; the last byte of an odd count in the high byte)."""
    if len(data) < 2:
        return 0
    value = (data[0] << 8) | data[1]
    if len(data) == 2:
        return value
    rest = data[2:]
    words = len(data) // 2
    for i in range(words):
        if i < words - 1:
            word = (rest[2 * i] << 8) | rest[2 * i + 1]
        else:
            word = (rest[2 * i] << 8) if len(data) % 2 else 0
        for _ in range(16):
            carry = value & 0x8000
            value = (value << 1) & 0xFFFF
            if word & 0x8000:
                value += 1
            if carry:
                value ^= 0x8005
            word = (word << 1) & 0xFFFF
    return value & 0xFFFF


def extended(instruction, params=b"", wakeup=False):
    body = bytes([instruction, len(params)]) + bytes(params)
    c = crc(body)
    return (b"\xff" if wakeup else b"") + bytes([STX]) + body + bytes([c >> 8, c & 0xFF, ETX])


def base(instruction, params=b""):
    out = bytearray([STX, instruction])
    for b in params:
        if b < 0x20:
            out.append(DLE)
        out.append(b)
    out.append(ETX)
    return bytes(out)


class Cutter:
    """Cuts the frames the program writes: ("ext", instruction, params, wakeup),
    ("base", instruction, unescaped params), ("nak",)."""

    def __init__(self):
        self.buf = bytearray()

    def feed(self, data):
        self.buf += data
        frames = []
        while self.buf:
            wakeup = False
            if self.buf[0] == WAKEUP:
                if len(self.buf) < 2:
                    break
                wakeup = True
                del self.buf[0]
            if self.buf[0] == NAK:
                frames.append(("nak",))
                del self.buf[0]
                continue
            if self.buf[0] != STX:
                frames.append(("junk", self.buf[0]))
                del self.buf[0]
                continue
            if len(self.buf) < 2:
                if wakeup:
                    self.buf.insert(0, WAKEUP)
                break
            ins = self.buf[1]
            if ins >= 0x80 and ins != 0xC4:
                if len(self.buf) < 3 or len(self.buf) < 3 + self.buf[2] + 3:
                    if wakeup:
                        self.buf.insert(0, WAKEUP)
                    break
                n = self.buf[2]
                body = bytes(self.buf[1:3 + n])
                c = (self.buf[3 + n] << 8) | self.buf[4 + n]
                ok = c == crc(body) and self.buf[5 + n] == ETX
                frames.append(("ext" if ok else "bad", ins, body[2:], wakeup))
                del self.buf[:6 + n]
                continue
            i, params, done = 2, bytearray(), False
            while i < len(self.buf):
                b = self.buf[i]
                if b == DLE and i + 1 < len(self.buf):
                    params.append(self.buf[i + 1])
                    i += 2
                    continue
                if b == DLE:
                    break
                if b == ETX:
                    done = True
                    break
                params.append(b)
                i += 1
            if not done:
                if wakeup:
                    self.buf.insert(0, WAKEUP)
                break
            frames.append(("base", ins, bytes(params)))
            del self.buf[:i + 1]
        return frames


def open_pty():
    """(master fd, slave path) with the line raw."""
    master, slave = os.openpty()
    tty.setraw(master)
    path = os.ttyname(slave)
    attrs = termios.tcgetattr(slave)
    tty.setraw(slave)
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    os.close(slave)
    return master, path

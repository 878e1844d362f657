#!/usr/bin/env python3
"""Makes the program's sounds (standard library only).

Run from anywhere: python3 qml/assets/make_sounds.py
Writes qml/sounds. The pictures are drawn from the SVG sources beside this
script by tools/renderpictures (see pictures.txt).
"""
import math
import os
import struct
import wave

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
QML = os.path.join(ROOT, "qml")


# --- sounds -------------------------------------------------------------------

def write_wav(name, rate, bits, seconds, sample):
    n = int(round(rate * seconds))
    frames = bytearray()
    for i in range(n):
        v = max(-1.0, min(1.0, sample(i / rate)))
        if bits == 8:
            frames.append(int(round(128 + 127 * v)))
        else:
            frames += struct.pack("<h", int(round(32767 * v)))
    path = os.path.join(QML, "sounds", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(bits // 8)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def gate(t, on, period):
    return 1.0 if (t % period) < on else 0.0


def edge(t, length, ramp=0.01):
    return min(1.0, t / ramp, max(0.0, length - t) / ramp)


def sounds():
    tau = 2 * math.pi
    write_wav("ring.wav", 11025, 8, 3.0, lambda t: 0.6 * (t < 1.2) * gate(t, 0.4, 0.6) * edge(t % 0.6, 0.4)
              * (math.sin(tau * 440 * t) + math.sin(tau * 480 * t)) / 2)
    write_wav("wait.wav", 22050, 8, 3.0, lambda t: 0.5 * (t < 1.0) * edge(t, 1.0) * math.sin(tau * 425 * t))
    write_wav("dial.wav", 22050, 8, 0.75, lambda t: 0.5 * edge(t, 0.75) * math.sin(tau * (350 + 120 * t) * t))
    write_wav("hand.wav", 8000, 16, 0.38, lambda t: 0.6 * math.exp(-t * 9) * edge(t, 0.38, 0.005)
              * (math.sin(tau * 880 * t) + 0.3 * math.sin(tau * 1760 * t)))
    write_wav("busy.wav", 22050, 8, 0.5, lambda t: 0.5 * gate(t, 0.25, 0.5) * edge(t % 0.5, 0.25)
              * math.sin(tau * 425 * t))
    rows, cols = (697, 770, 852, 941), (1209, 1336, 1477)
    keys = {1: (0, 0), 2: (0, 1), 3: (0, 2), 4: (1, 0), 5: (1, 1), 6: (1, 2), 7: (2, 0), 8: (2, 1), 9: (2, 2),
            10: (3, 0), 0: (3, 1), 11: (3, 2)}
    for key, (r, c) in keys.items():
        fr, fc = rows[r], cols[c]
        write_wav("dtmf-%d.wav" % key, 22050, 16, 0.19, lambda t, fr=fr, fc=fc: 0.45 * edge(t, 0.19, 0.005)
                  * (math.sin(tau * fr * t) + math.sin(tau * fc * t)))


def main():
    sounds()


if __name__ == "__main__":
    main()

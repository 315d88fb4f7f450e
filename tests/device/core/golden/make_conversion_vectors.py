#!/usr/bin/env python3
"""Writes conversion_vectors.txt, the golden vectors of the measurement conversion.

To regenerate (after a deliberate change of the conversion rules):

    python3 tests/device/core/golden/make_conversion_vectors.py

The file is written next to this script (or to the path given as the only argument); commit
both. A test runs this script into a temporary file and compares, so the two cannot drift. Every expected value is computed here
with exact rational arithmetic (fractions.Fraction), independently of the C++ code:
values are rounded half to even on their exact value, record doubles are the doubles nearest
to the exact value (Python's int / int division rounds correctly). Only the unwrapping
comparisons use the stored doubles, as the channel state keeps doubles.

File format, one item per line, "#" starts a comment:
    vector NAME
    peer coldfire|esp
    options sep=. raw=0 gtv=0 calib=1000 gtvreceived=0
    state CH high=INT low=HEXFLOAT expo=INT numalt=INT phaseold=HEXFLOAT    (channels not
                                                                             named are zero)
    report HEX                   the binary report, code first
    line TEXT                    one per text line produced, blanks written as "_";
                                 "-" when the report gives no line
    record KIND HEADER N VALUES  one per record: phase (HIGH:LOWHEX ...), double (HEX ...),
                                 int32 (8-digit HEX words), message (content HEX or "-"),
                                 none
    expect CH high=... low=... expo=... numalt=... phaseold=... gtv=...   state afterwards
    end
"""

import os
import sys
import random
import struct
from fractions import Fraction

CHANNELS = 24
MASK62 = (1 << 62) - 1

AVERAGING = [(0, 1), (1, 2), (3, 5), (4, 10), (5, 20), (6, 50), (7, 100), (8, 200), (9, 500),
             (10, 1000), (11, 2000), (13, 5000), (14, 10000), (15, 20000), (8, 250),
             (15, 25000), (15, 25000), (15, 25000), (15, 31250), (15, 31250), (15, 31250)]


def coldfire_decimals(e):
    if e <= 3:
        return 11
    if e <= 6:
        return 10
    if e <= 9:
        return 9
    if e <= 12:
        return 8
    return 7


def esp_decimals(m):
    if m <= 2:
        return 11
    if m <= 6:
        return 10
    if m <= 9:
        return 9
    if m <= 12:
        return 8
    return 7


def round_half_even(x, decimals):
    """x >= 0 exact; returns (integer part, fraction digits) after rounding."""
    scaled = x * 10 ** decimals
    n = scaled.numerator // scaled.denominator
    rest = scaled - n
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and n % 2 == 1):
        n += 1
    return n // 10 ** decimals, n % 10 ** decimals


def number_text(negative, integer, fraction, decimals, sep):
    text = ("-" if negative else "") + str(integer)
    if decimals > 0:
        text += sep + str(fraction).rjust(decimals, "0")
    return text


def float_hex(value):
    return float(value).hex()


class Channel:
    def __init__(self):
        self.high = 0
        self.low = 0.0
        self.expo = 0
        self.numalt = 0
        self.phaseold = 0.0
        self.gtv = 0.0

    def copy(self):
        other = Channel()
        other.__dict__.update(self.__dict__)
        return other

    def is_zero(self):
        return (self.high == 0 and self.low == 0.0 and self.expo == 0 and self.numalt == 0
                and self.phaseold == 0.0 and self.gtv == 0.0)


class Source:
    def __init__(self, sep=".", raw=0, gtv=0, calib=1000, gtvreceived=0):
        self.sep = sep
        self.raw = raw
        self.gtv = gtv
        self.calib = calib
        self.gtvreceived = gtvreceived
        self.ch = [Channel() for _ in range(CHANNELS)]


# ----- Coldfire values -----

def coldfire_value(group):
    e = group[0] >> 4
    if e == 0:
        e = 16
    mantissa = group[0] & 0x0F
    for byte in group[1:7]:
        mantissa = (mantissa << 8) | byte
    return e, mantissa


def signed52(mantissa):
    return mantissa - (1 << 52) if mantissa & (1 << 51) else mantissa


def unwrap(ch, v, e, first_byte):
    """The device sends the phase modulo 2^(e+17)."""
    p, ep = ch.low, ch.expo
    high = ch.high
    if p > 0:
        if e == ep:
            if v < p:
                high += 1 << (e + 17)
        elif e == ep + 1:
            if v < p:
                high += 1 << (e + 16)
            if v > p + 2.0 ** (e + 16):
                high = high - (1 << (e + 16))  # kept modulo 2^62 below
        elif ep == e + 1:
            if v < p:
                top = (ch.numalt >> 2) & 3
                bit3 = (first_byte & 0x08) != 0
                if top == 1 and not bit3:
                    high += 1 << (e + 17)
                elif top == 2:
                    high += 1 << (e + 17)
                elif top == 3:
                    high += 1 << (e + 17 if bit3 else e + 18)
        else:
            high = 0
    ch.high = high % (1 << 62)
    ch.low = v
    ch.expo = e
    ch.numalt = first_byte & 0x0F


def coldfire_measurement(src, code, content, sep):
    """Returns (line, record)."""
    mode = (code >> 12) & 7
    groups = len(content) // 7
    count = min(groups, CHANNELS)
    if mode == 6:
        if not src.raw:
            return "7FF0; unsupported mode", ("message", 0x7FF0, b"unsupported mode")
        line = "%04X" % code
        words = []
        for k in range(count):
            g = content[7 * k:7 * k + 7]
            w = [(g[0] << 8) | g[1], (g[2] << 8) | g[3], (g[4] << 8) | g[5]]
            line += "; %04X,%04X,%04X" % tuple(w)
            words += [(w[0] << 16) | w[1], w[2]]
        return line, ("int32", code, words)
    averaged = mode in (1, 3, 5)
    index = ((code >> 8) & 0xF) + (14 if code & 2 else 0)
    step = AVERAGING[index] if index < len(AVERAGING) else None
    line = "%04X" % code
    values = []
    for k in range(count):
        e, mantissa = coldfire_value(content[7 * k:7 * k + 7])
        first = content[7 * k]
        ch = src.ch[k]
        channel_averaged = averaged and not (mode in (4, 5) and k == 0 and count > 1)
        needs_table = channel_averaged or mode in (2, 3)
        decimals = coldfire_decimals(e) + (5 if mode in (2, 3) else 0)
        if needs_table and step is None:
            if mode in (0, 1):
                line += ";" + number_text(False, 0, 0, decimals, sep)[:25].rjust(26)
                values.append((0, 0.0))
            elif mode in (2, 3):
                line += ";" + "0".rjust(25 - decimals) + sep + "0" * decimals
                values.append(0.0)
            else:
                line += ";" + number_text(False, 0, 0, decimals, sep).rjust(26)
                values.append(0.0)
            continue
        shift, divisor = (0, 1)
        if needs_table:
            shift = step[0] if channel_averaged else 0
            divisor = step[1] ** (2 if mode == 3 else 1)
        scale = Fraction(2) ** (e + shift - 35) / divisor
        if mode in (0, 1):
            exact = mantissa * scale
            v = float(exact)
            unwrap(ch, v, e, first)
            integer, fraction = round_half_even(exact, decimals)
            text = number_text(False, integer + ch.high, fraction, decimals, sep)
            line += ";" + text[:25].rjust(26)
            whole = int(v)
            values.append((ch.high + whole, v - whole))
        elif mode in (2, 3):
            exact = mantissa * scale
            ch.expo = e
            integer, fraction = round_half_even(exact, decimals)
            digits = str(integer)
            width = 25 - decimals
            digits = digits[-width:] if len(digits) > width else digits.rjust(width)
            line += ";" + digits + sep + str(fraction).rjust(decimals, "0")
            values.append(float(exact * 1000))
        else:
            m = signed52(mantissa)
            exact = abs(m) * scale
            ch.expo = e
            ch.numalt = m
            integer, fraction = round_half_even(exact, decimals)
            text = number_text(m < 0, integer, fraction, decimals, sep)
            if len(text) > 26:
                text = "-" + text[-25:] if m < 0 else text[-26:]
            line += ";" + text.rjust(26)
            values.append(-float(exact) if m < 0 else float(exact))
    kind = "phase" if mode in (0, 1) else "double"
    return line, (kind, code, values)


# ----- GTV and calibration -----

def gtv_value(a, b, c):
    exact = (Fraction(a - b, 2000) + c) * 100
    return min(float(exact), 999999999.999)


def gtv(src, content):
    """Returns ("values", list) / ("sync", None) / ("nothing", None)."""
    old = src.gtv == 1 or (src.gtv == 0 and len(content) <= 6)
    if old:
        if len(content) != 6:
            return "nothing", None
        a = content[0] + 256 * (content[1] & 0x0F)
        b = (content[1] >> 4) + 16 * content[2]
        c = content[3] + 256 * content[4] + 65536 * content[5]
        return "values", [gtv_value(a, b, c)]
    if not content:
        return "nothing", None
    if len(content) % 7:
        return ("sync", None) if src.gtvreceived else ("nothing", None)
    groups = [content[i:i + 7] for i in range(0, len(content), 7)]
    for i, g in enumerate(groups):
        more = i + 1 < len(groups)
        ok = g[0] & 0x80 and not g[2] & 0x80 and not g[3] & 0x80 and bool(g[1] & 0x80) == more
        if not ok:
            return ("sync", None) if src.gtvreceived else ("nothing", None)
    values = []
    for g in reversed(groups[-CHANNELS:]):
        c = (g[1] & 0x7F) * 128 + (g[0] & 0x7F)
        d = (g[3] & 0x7F) * 128 + (g[2] & 0x7F)
        f = g[4] + 256 * g[5] + 65536 * g[6]
        values.append(-9.99 if c * d == 0 else gtv_value(c, d, f))
    return "values", values


def fixed(value, width, decimals, sep):
    return ("%*.*f" % (width, decimals, value)).replace(".", sep)


def gtv_report(src, content):
    outcome, values = gtv(src, content)
    if outcome == "values":
        for k, v in enumerate(values):
            src.ch[k].gtv = v
        src.gtvreceived = 1
        line = "7900;" + "".join(fixed(v, 13, 2, src.sep) + ";" for v in values)
        return line, ("double", 0x7900, values)
    if outcome == "sync":
        return "7F90: Sync Error with GTV data", ("message", 0x7F90,
                                                  b"Sync Error with GTV data")
    return None, ("none",)


def calibration(src, content):
    count = min(len(content) // 4, CHANNELS)
    values = [0.0] * CHANNELS
    for k in range(count):
        value = struct.unpack(">i", bytes(content[4 * k:4 * k + 4]))[0]
        values[k] = 0.0 if value == -1 else float(Fraction(value, src.calib))
    line = "7901;" + "".join(fixed(v, 14, 3, src.sep) + ";" for v in values[:count])
    return line, ("double", 0x7901, values)


# ----- ESP values -----

def esp_bits(content, k):
    return struct.unpack("<Q", bytes(content[8 * k:8 * k + 8]))[0]


def bits_to_double(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def esp_phase(ch, bits):
    """Returns (value, m, ok); a negative or unusable value is 0 and changes nothing."""
    top = bits >> 56
    m = (top >> 2) & 0x0F
    top = top & ~0x3C if top & 0x40 else top | 0x3C
    v = bits_to_double((bits & ((1 << 56) - 1)) | (top << 56))
    if v < 0 or v >= 2.0 ** 63:
        return 0.0, m, False
    if ch.phaseold > v and m < 15:
        ch.high += 1 << (18 + m)
    ch.phaseold = v
    return v, m, True


def esp_fixed_text(value, decimals, sep):
    negative = value < 0
    integer, fraction = round_half_even(abs(Fraction(value)), decimals)
    if integer == 0 and fraction == 0:
        negative = False
    return number_text(negative, integer, fraction, decimals, sep)


def esp_measurement(src, code, content, sep):
    mode = (code >> 12) & 7
    count = min(len(content) // 8, CHANNELS)
    if mode == 6 and not src.raw:
        return "7FF0; unsupported mode", ("message", 0x7FF0, b"unsupported mode")
    line = "%04X" % code
    values = []
    for k in range(count):
        bits = esp_bits(content, k)
        if mode in (0, 1):
            ch = src.ch[k]
            v, m, ok = esp_phase(ch, bits)
            decimals = esp_decimals(m)
            high = ch.high if ok else 0
            integer, fraction = round_half_even(Fraction(v), decimals)
            text = number_text(False, integer + high, fraction, decimals, sep)
            line += "; " + text[:25].rjust(25)
            whole = int(v)
            values.append((high + whole, v - whole))
        elif mode in (2, 3):
            m = (bits >> 58) & 0x0F
            w = bits_to_double(bits) / 1000
            line += ";" + esp_fixed_text(w, esp_decimals(m), sep)[:25].rjust(26)
            values.append(w)
        elif mode in (4, 5):
            m = (bits >> 58) & 0x0F
            x = bits_to_double(bits)
            line += ";" + esp_fixed_text(x, esp_decimals(m), sep)[:25].rjust(26)
            values.append(x)
        else:
            b = content[8 * k:8 * k + 8]
            line += "; %04X,%04X,%04X" % (b[4] | b[5] << 8, b[2] | b[3] << 8, b[0] | b[1] << 8)
            values.append(bits_to_double(bits))
    kind = "phase" if mode in (0, 1) else "double"
    return line, (kind, code, values)


# ----- Reports -----

def is_measurement(code):
    return (code & 0x7000) != 0x7000


def pieces(report, value_size):
    """CheckHeader: (code, list of contents)."""
    if report[0] >= 0xF0:
        count = (report[0] & 0x0F) + 1
        code = (report[1] << 8) | report[2]
        block = report[3:]
        length = len(block) // count
        keep = min(length, CHANNELS * value_size) if is_measurement(code) else length
        return code, [block[i * length:i * length + keep] for i in range(count)]
    code = (report[0] << 8) | report[1]
    content = report[2:]
    if is_measurement(code):
        content = content[:CHANNELS * value_size]
    return code, [content]


def convert(src, peer, report):
    code, contents = pieces(report, 8 if peer == "esp" else 7)
    results = []
    for i, content in enumerate(contents):
        piece_code = code if i == 0 else code & 0x7FFF
        if is_measurement(piece_code):
            if peer == "esp":
                results.append(esp_measurement(src, piece_code, content, src.sep))
            else:
                results.append(coldfire_measurement(src, piece_code, content, src.sep))
        elif piece_code == 0x7900:
            results.append(gtv_report(src, content))
        elif piece_code == 0x7901:
            results.append(calibration(src, content))
        else:
            raise ValueError("no vector for code %04X" % piece_code)
    return results


# ----- Writing -----

def record_text(record):
    kind = record[0]
    if kind == "none":
        return "record none"
    _, header, values = record
    if kind == "phase":
        items = ["%d:%s" % (h, float_hex(low)) for h, low in values]
    elif kind == "double":
        items = [float_hex(v) for v in values]
    elif kind == "int32":
        items = ["%08X" % w for w in values]
    else:
        items = [values.hex().upper() if values else "-"]
        return "record message %04X %s" % (header, items[0])
    return ("record %s %04X %d %s" % (kind, header, len(values), " ".join(items))).rstrip()


def channel_text(k, ch):
    return "%d high=%d low=%s expo=%d numalt=%d phaseold=%s gtv=%s" % (
        k + 1, ch.high, float_hex(ch.low), ch.expo, ch.numalt, float_hex(ch.phaseold),
        float_hex(ch.gtv))


OUT = []


def vector(name, peer, report, src=None, before=None):
    """before: {channel: Channel} set on the source first."""
    src = src or Source()
    for k, ch in (before or {}).items():
        src.ch[k - 1] = ch
    OUT.append("vector " + name)
    OUT.append("peer " + peer)
    OUT.append("options sep=%s raw=%d gtv=%d calib=%d gtvreceived=%d" % (
        src.sep, src.raw, src.gtv, src.calib, src.gtvreceived))
    for k, ch in enumerate(src.ch):
        if not ch.is_zero():
            OUT.append("state " + channel_text(k, ch))
    OUT.append("report " + bytes(report).hex().upper())
    results = convert(src, peer, report)
    for line, _ in results:
        OUT.append("line " + ("-" if line is None else line.replace(" ", "_")))
    for _, record in results:
        OUT.append(record_text(record))
    for k, ch in enumerate(src.ch):
        if not ch.is_zero():
            OUT.append("expect " + channel_text(k, ch))
    OUT.append("end")


def coldfire_group(e, mantissa):
    nibble = 0 if e == 16 else e
    mantissa &= (1 << 52) - 1
    return [(nibble << 4) | (mantissa >> 48)] + list((mantissa & ((1 << 48) - 1)).to_bytes(6, "big"))


def signed_group(e, m):
    return coldfire_group(e, m & ((1 << 52) - 1))


def code_of(mode, raw_index, extended=False, low_bits=0x10):
    return (mode << 12) | (raw_index << 8) | (low_bits & ~0x02 & 0xFF) | (0x02 if extended else 0)


def report_of(code, groups):
    data = [code >> 8, code & 0xFF]
    for g in groups:
        data += g
    return data


def state(high=0, low=0.0, expo=0, numalt=0, phaseold=0.0):
    ch = Channel()
    ch.high, ch.low, ch.expo, ch.numalt, ch.phaseold = high, low, expo, numalt, phaseold
    return ch


def mantissa_for(e, value):
    """The mantissa of a phase value in periods at exponent e."""
    return int(Fraction(value) / Fraction(2) ** (e - 35))


def coldfire_vectors(rng):
    # Every mode, every exponent, some interval indexes (averaging ones included).
    for mode in range(6):
        for e in range(1, 17):
            groups = []
            for k in range(3):
                m = rng.getrandbits(52 if mode < 4 else 51)
                if mode >= 4 and k == 1:
                    m = -m
                groups.append(signed_group(e if k != 2 else rng.randint(1, 16), m))
            raw = rng.choice([0, 3, 6, 9, 12, 13])
            vector("coldfire mode %d e %d index %d" % (mode, e, raw), "coldfire",
                   report_of(code_of(mode, raw), groups))
    # Averaging indexes of extended headers (+14) and the one just past the table.
    for mode in (1, 2, 3, 5):
        for raw, ext in ((14, False), (15, False), (0, True), (1, True), (6, True), (7, True)):
            groups = [signed_group(rng.randint(1, 16), rng.getrandbits(50)) for _ in range(2)]
            vector("coldfire mode %d raw %d extended %d" % (mode, raw, ext), "coldfire",
                   report_of(code_of(mode, raw, ext), groups))
    # Decimal comma.
    for mode in (0, 2, 4):
        groups = [signed_group(5, -12345678 if mode == 4 else 987654321987)]
        vector("coldfire comma mode %d" % mode, "coldfire", report_of(code_of(mode, 9), groups),
               Source(sep=","))


def unwrap_vectors():
    def one(name, e, value_or_mantissa, before, low_bits=0x10, first_nibble=None):
        m = value_or_mantissa if isinstance(value_or_mantissa, int) else mantissa_for(
            e, value_or_mantissa)
        group = coldfire_group(e, m)
        if first_nibble is not None:
            group[0] = (group[0] & 0xF0) | first_nibble
        vector("unwrap " + name, "coldfire", report_of(code_of(0, 9, low_bits=low_bits), [group]),
               before={1: before})

    one("same exponent fall 1000.5 -> 3.25 at e 5", 5, Fraction(13, 4), state(low=1000.5, expo=5))
    one("same exponent rise", 5, Fraction(2001, 2), state(high=7 << 22, low=3.25, expo=5))
    one("same exponent equal", 5, Fraction(13, 4), state(low=3.25, expo=5))
    one("exponent up, fall", 6, Fraction(5), state(high=1 << 23, low=1000.0, expo=5))
    one("exponent up, far rise", 6, Fraction(2 ** 22 + 2000), state(high=1 << 22, low=1000.0,
                                                                       expo=5))
    one("exponent up, far rise from High 0", 6, Fraction(2 ** 22 + 2000), state(low=1000.0,
                                                                                 expo=5))
    one("exponent up, small rise", 6, Fraction(3000), state(high=5 << 22, low=1000.0, expo=5))
    for nibble, bit3 in ((0b0100, 0), (0b0100, 1), (0b1000, 0), (0b1100, 1), (0b1100, 0),
                         (0b0000, 1)):
        m = mantissa_for(5, Fraction(10)) | (bit3 << 51)
        one("exponent down, NumAlt %X, new bit 3 %d" % (nibble, bit3), 5, m,
            state(high=1 << 24, low=2 ** 22 + 77.0, expo=6, numalt=nibble))
    one("exponent down, rise", 5, Fraction(3000), state(high=1 << 24, low=100.0, expo=6,
                                                        numalt=0b1100))
    one("exponent jump by two", 8, Fraction(3000), state(high=1 << 30, low=100.0, expo=6))
    one("no previous value", 8, Fraction(3000), state(high=1 << 30, low=0.0, expo=2))
    one("High wraps at 2^62", 5, Fraction(1, 4), state(high=MASK62 - 5, low=200.0, expo=5))


def phase_difference_vectors():
    code = code_of(4, 9)
    for name, e, m in (("minus one at e 16", 16, -1), ("minus 2^31", 10, -(1 << 31)),
                       ("plus 2^31 + 7", 10, (1 << 31) + 7), ("minus 2^40 - 5", 3, -(2 ** 40 + 5)),
                       ("most negative", 16, -(1 << 51)), ("largest", 16, (1 << 51) - 1)):
        vector("phase difference " + name, "coldfire", report_of(code, [signed_group(e, m)]))
    vector("phase difference averaged, channel 1 plain", "coldfire",
           report_of(code_of(5, 9), [signed_group(7, -123456789), signed_group(7, 123456789)]))
    vector("phase difference averaged, single channel averaged", "coldfire",
           report_of(code_of(5, 9), [signed_group(7, -123456789)]))


def shape_vectors(rng):
    groups = [coldfire_group(rng.randint(1, 16), rng.getrandbits(52)) for _ in range(25)]
    vector("25 channels cut to 24", "coldfire", report_of(code_of(0, 6), groups))
    data = report_of(code_of(0, 6), groups[:3]) + [1, 2, 3, 4]
    vector("partial group ignored", "coldfire", data)
    vector("lost data bit", "coldfire", report_of(0x8000 | code_of(2, 9), groups[:2]))
    raw = report_of(code_of(6, 9), groups[:2])
    vector("raw refused", "coldfire", raw)
    vector("raw shown", "coldfire", raw, Source(raw=1))
    # Packed blocks: F2 holds three reports of one code.
    block = [0xF2] + [0x80 | (code_of(0, 6) >> 8), code_of(0, 6) & 0xFF]
    for i in range(3):
        block += coldfire_group(5, mantissa_for(5, Fraction(1000 - 300 * i, 1)))
        block += coldfire_group(9, mantissa_for(9, Fraction(5 + i, 4)))
    vector("packed F2 three reports with lost bit", "coldfire", block)
    big = [0xF1, code_of(0, 6) >> 8, code_of(0, 6) & 0xFF]
    for _ in range(2):
        for _ in range(26):
            big += coldfire_group(rng.randint(1, 16), rng.getrandbits(52))
    vector("packed 26 channels cut to 24 per report", "coldfire", big)


def gtv_vectors():
    vector("gtv old form 500.8", "coldfire", [0x79, 0x00, 0x10, 0x00, 0x00, 0x05, 0x00, 0x00])
    vector("gtv old form negative difference", "coldfire",
           [0x79, 0x00, 0x01, 0xF0, 0x07, 0x00, 0x00, 0x00], Source(sep=","))
    vector("gtv old form forced by option, 7 bytes", "coldfire",
           [0x79, 0x00, 1, 2, 3, 4, 5, 6, 7], Source(gtv=1))
    g1 = [0x85, 0x83, 0x10, 0x01, 0x20, 0x03, 0x00]  # channel 2, more follow
    g2 = [0x90, 0x02, 0x05, 0x00, 0x05, 0x00, 0x00]  # channel 1
    vector("gtv new form two channels", "coldfire", [0x79, 0x00] + g1 + g2)
    vector("gtv new form c*d zero", "coldfire", [0x79, 0x00, 0x80, 0x00, 0x05, 0, 1, 0, 0])
    vector("gtv new form capped", "coldfire",
           [0x79, 0x00, 0xFF, 0x7F, 0x01, 0x00, 0xFF, 0xFF, 0xFF])
    bad = [0x79, 0x00] + [0x85, 0x03, 0x10, 0x01, 0x20, 0x03, 0x00] + g2
    vector("gtv sync error before data", "coldfire", bad)
    vector("gtv sync error after data", "coldfire", bad, Source(gtvreceived=1))
    vector("gtv sync error length", "coldfire", [0x79, 0x00] + g2 + [1], Source(gtvreceived=1))
    vector("gtv new form forced, 6 bytes", "coldfire", [0x79, 0x00] + g2[:6],
           Source(gtv=2, gtvreceived=1))


def calibration_vectors():
    values = [1234567, -1, -2500, 0, 2 ** 31 - 1, -(2 ** 31)] + list(range(100, 118)) + [77]
    data = [0x79, 0x01]
    for v in values:
        data += list(struct.pack(">i", v))
    vector("calibration 25 values", "coldfire", data, Source(sep=","))
    vector("calibration all FF", "coldfire", [0x79, 0x01] + [0xFF] * 96)
    vector("calibration short, factor 7", "coldfire", [0x79, 0x01, 0, 0, 0, 10, 0, 0, 1], Source(
        calib=7))


def esp_double(value, m=None):
    bits = struct.unpack("<Q", struct.pack("<d", value))[0]
    if m is not None:
        bits = (bits & ~(0x3C << 56)) | (m << 58)
    return list(struct.pack("<Q", bits))


def esp_vectors(rng):
    code = lambda mode: (mode << 12) | (6 << 8) | 0x10
    # Phases: values above 2 carry m in cleared bits, values below 2 in set bits.
    for m in (0, 1, 2, 5, 9, 12, 15):
        data = [code(0) >> 8, code(0) & 0xFF]
        for value in (123456.789, 1.25, 0.001, 2.0 ** 40 + 0.5):
            data += esp_double(value, m)
        vector("esp phase m %d" % m, "esp", data)
    data = [code(0) >> 8, code(0) & 0xFF] + esp_double(1.0) + esp_double(2.0) + esp_double(4.5, 0)
    vector("esp phase channel 3 wraps 2^18", "esp", data,
           before={3: state(high=5, phaseold=2.0 ** 18 - 0.25)})
    data = [code(1) >> 8, code(1) & 0xFF] + esp_double(4.5, 3) + esp_double(4.5, 15)
    vector("esp phase wrap m 3, none for m 15", "esp", data,
           before={1: state(phaseold=9.0), 2: state(high=3, phaseold=9.0)})
    data = [code(0) >> 8, code(0) & 0xFF] + esp_double(-7.5, 0) + esp_double(2.0 ** 63, 0)
    vector("esp phase negative and too large", "esp", data,
           before={1: state(high=9, phaseold=20.0), 2: state(high=4, phaseold=1.0)})
    data = [code(0) >> 8, code(0) & 0xFF] + esp_double(0.5, 7)
    vector("esp phase comma", "esp", data, Source(sep=","))
    # 7.999999999999 at 11 decimals rounds up into the integer part.
    data = [code(0) >> 8, code(0) & 0xFF] + esp_double(7.999999999999, 0)
    vector("esp phase carry", "esp", data, before={1: state(high=1 << 18, phaseold=1.0)})
    for mode in (2, 3, 4, 5):
        data = [code(mode) >> 8, code(mode) & 0xFF]
        for _ in range(3):
            data += esp_double(rng.uniform(-5e6, 1e10) if mode < 4 else rng.uniform(-1, 1))
        data += esp_double(-0.0) + esp_double(1e30)
        vector("esp mode %d" % mode, "esp", data)
    raw = [code(6) >> 8, code(6) & 0xFF] + esp_double(1234.5) + esp_double(-2.0)
    vector("esp raw shown", "esp", raw, Source(raw=1))
    vector("esp raw refused", "esp", raw)


def main():
    rng = random.Random(20240615)
    coldfire_vectors(rng)
    unwrap_vectors()
    phase_difference_vectors()
    shape_vectors(rng)
    gtv_vectors()
    calibration_vectors()
    esp_vectors(rng)
    path = (sys.argv[1] if len(sys.argv) > 1 else
            os.path.join(os.path.dirname(os.path.abspath(__file__)), "conversion_vectors.txt"))
    with open(path, "w") as out:
        out.write("# Written by make_conversion_vectors.py; do not edit by hand.\n")
        out.write("\n".join(OUT) + "\n")


if __name__ == "__main__":
    main()

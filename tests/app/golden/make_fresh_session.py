#!/usr/bin/python3
"""Writes fresh_session.ini: the settings a new counter session in slot 0 saves, from the key
tables of the sessions (defaults, default channel names, palettes), with CR LF line ends."""
from pathlib import Path

PALETTE0 = [0xFFC90E, 0x00FF80, 0x00FFFF, 0xFF80C0, 0xFFFF80, 0x00C000, 0x0000A0, 0xFF0080,
            0xEFC4B0, 0x30C090, 0xC8BFE7, 0x800080, 0x3F3F3F, 0x00FF00, 0x0000FF, 0xFF0000,
            0xFFFF00, 0x22B14C, 0x0080FF, 0xFF8000, 0x808000, 0x008040, 0x8080FF, 0xFF00FF]


def palette(first_entry):
    """Palette 0 rotated to start with entry `first_entry` (1-based)."""
    start = first_entry - 1
    return PALETTE0[start:] + PALETTE0[:start]


def table(prefix, names, colours):
    return [
        (prefix + "Ids", ", ".join(str(k) for k in range(1, 25))),
        (prefix + "Names", ", ".join(f"{names}{k}" for k in range(1, 25))),
        (prefix + "Colors", ", ".join(str(c) for c in colours)),
    ]


def nominal(keys):
    zero = f"{0.0:22.11f}; "
    return [(key, zero * 4) for key in keys]


P = "Session_0_"
lines = [("INI_Version", "6"), (P + "SessionType", "0"), (P + "Debug_Log", "False"),
         (P + "Debug_Report", "True"), (P + "Debug_LowLevel", "True"),
         (P + "ConnectionType", "-1"), (P + "Color", "16776960")]
lines += table(P, "QDM_A", PALETTE0)
lines += [(P + "HorizontalScale", "1;1"), (P + "Interval", "1000"), (P + "AllanDecay", "0")]
lines += [(f"{P}Alarm_Def{k}", "1e+07, 0.001, False, False") for k in range(1, 25)]
lines += [(P + "Alarm_Repeat", "5"), (P + "Alarm_Idle", "5"), (P + "Alarm_LogAlarm", "False"),
          (P + "Debug_Stream", "False"), (P + "ClearBuffer", "True"),
          (P + "SerialNumber", "4294967295")]
for card in range(1, 9):
    lines.append((f"{P}FDI{card}_SigNames",
                  "".join(f"FDI{card}_Bit{bit}, " for bit in range(32))))
lines += [(P + "RunLocalTcpServer", "False"), (P + "LocalTcpServerPort", "0")]
lines += nominal(P + k for k in ["NomFreq1_4", "NomFreq5_8", "NomFreq9_12", "NomFreq13_16",
                                 "NomFreq17_20", "NomFreq21_24"])
lines += table(P + "GTV_", "GTV_A", palette(5))
lines += [(P + "UseDeviceCalibration", "False"), (P + "RawIntervalIndex", "-1"),
          (P + "RawAvg", "False"), (P + "Ref20MHz", "False"), (P + "ReportStruct", "False"),
          (P + "TCPDataPort", "0"), (P + "UserID", "255")]

out = Path(__file__).with_name("fresh_session.ini")
out.write_bytes("".join(f"{k}={v}\r\n" for k, v in lines).encode())

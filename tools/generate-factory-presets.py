#!/usr/bin/env python3
"""Writes the factory presets the plug-in ships, and the two lists that embed them.

- resources/presets/<Folder>/<Name>.qun: one preset file per row of the tables below, in the
  shipped text form (LF line ends, the 27 parameters in the fixed file order).
- cmake/ZELFactoryPresets.cmake: the preset files in table order, which is the order the binary
  data generator must see them in so that each file gets its resource name.
- source/state/ShippedPresetTable.cpp: the table of {resource name, relative path} rows.

Every value is checked against its parameter's range and snapping (emulated in single precision,
as the plug-in snaps), and every file against the shipped length of 1275 to 1283 bytes, so a file
that the plug-in would change when it loads it can never be written.

Run from the repository root:  python3 tools/generate-factory-presets.py
Check the committed files:     python3 tools/generate-factory-presets.py --check
"""

import math
import os
import struct
import sys

PRESET_FOLDER = os.path.join("resources", "presets")
CMAKE_LIST = os.path.join("cmake", "ZELFactoryPresets.cmake")
TABLE_SOURCE = os.path.join("source", "state", "ShippedPresetTable.cpp")

# Delay types, styles, notes, modulation modes and reverb styles, by the names the editor shows.
CLEAN, DIGITAL, SLAP, ANALOG, TAPE, OLDTAPE, RICHMOD, PHASEY, BBD, LOFI, DIFFUSED, QUARTZ = range(12)
NORMAL, PP_LEFT, PP_RIGHT = range(3)
NOTES = ["1 Bar", "1/2D", "1/2", "1/2T", "1/4D", "1/4", "1/4T", "1/8D", "1/8", "1/8T", "1/16D", "1/16",
         "1/16T", "1/32", "2 Bars"]
CHORUS, VIBRATO = 0, 1
SMOOTH, ZEL = 0, 4
FREE = None  # in the note column: free time in ms instead of a synced note

# The parameter each column after the name sets; "note" sets the sync switch and the note together.
COLUMNS = ["zelDelayType", "zelDelayStyle", "note", "zelDelayTimeMs", "zelDelayFeedback", "zelDelayMix",
           "zelDelayTone", "zelDelayWidth", "zelDelayDrive", "zelDelayMod", "zelDelayModMode", "zelDelayRateHz",
           "zelDelayDuck", "zelDelayWetHpf", "zelDelayWetLpf", "zelDelaySpreadMs", "tubeMix", "inputGain",
           "outputGain", "zelDelayReverbMode", "zelDelayReverbSend", "zelDelayReverbDecay", "zelDelayReverbDamp"]

# fmt: off
# Each row: name | delay type | style | note (FREE: free time) | time ms | feedback % | mix % | tone % |
# width % | drive % | modulation depth % | modulation type | rate Hz | duck % | HPF Hz (0 off) |
# LPF Hz (20001 off) | spread ms | tube % | input dB | level dB | reverb style | send % | decay s | damp %
# Bypass is always off, the limiter SAFE and Detune 0.
FOLDERS = [
    ("Factory", [
        ("Analog Eighth",      ANALOG,   NORMAL,   "1/8",  250,  42,  28, 44, 100, 12, 14, CHORUS,  0.35,  0,   80,  6500,  8,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Bass Pulse",         DIGITAL,  NORMAL,   "1/8D", 250,  30,  22, 40,  60,  8,  0, CHORUS,  0.25, 25,   60,  3800,  0, 10,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Chorus Drift",       RICHMOD,  NORMAL,   "1/4",  250,  35,  30, 55, 150,  0, 45, CHORUS,  0.6,   0,  120, 12000, 14,  0,  0.0,  0.0, SMOOTH, 12,  3.0, 45),
        ("Clean Doubler",      CLEAN,    NORMAL,   FREE,    28,   0,  35, 50, 180,  0,  8, CHORUS,  0.8,   0,  150, 20001, 12,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Default",),
        ("Dirty Return",       TAPE,     NORMAL,   "1/4D", 250,  58,  30, 38,  90, 45, 12, CHORUS,  0.3,  20,  150,  5200, 10, 25,  0.0, -2.0, SMOOTH,  8,  2.5, 55),
        ("Drum Room Echo",     DIGITAL,  NORMAL,   "1/16", 250,  25,  20, 48, 140,  0,  0, CHORUS,  0.25,  0,  200,  9000,  6,  0,  0.0,  0.0, ZEL,    25,  1.2, 60),
        ("Dub Plate",          TAPE,     PP_LEFT,  "1/4D", 250,  72,  35, 35, 120, 25, 15, CHORUS,  0.2,  15,  300,  3500,  0, 15,  0.0, -1.0, SMOOTH, 18,  5.5, 60),
        ("Guitar Halo",        DIFFUSED, NORMAL,   "1/4",  250,  55,  30, 58, 170,  0, 25, CHORUS,  0.4,   0,  250, 11000, 18,  0,  0.0,  0.0, ZEL,    35,  7.5, 35),
        ("LoFi Throw",         LOFI,     NORMAL,   "1/4",  250,  48,  25, 30,  80, 30, 20, CHORUS,  0.9,  40,  400,  3200, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Long Fade",          TAPE,     NORMAL,   "1/2",  500,  85,  28, 42, 130,  8, 14, CHORUS,  0.15, 30,  120,  7000, 10,  0,  0.0,  0.0, SMOOTH, 20,  9.0, 55),
        ("Midnight Ping",      ANALOG,   PP_LEFT,  "1/8D", 250,  60,  27, 36, 150,  6, 12, CHORUS,  0.3,   0,  100,  5000,  0,  0,  0.0,  0.0, ZEL,    15,  4.5, 60),
        ("Mono Slap",          SLAP,     NORMAL,   FREE,   105,  12,  30, 52,   0,  6,  0, CHORUS,  0.25,  0,  120, 12000,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Plate Pre Echo",     CLEAN,    NORMAL,   FREE,    60,  20,  25, 55, 120,  0,  4, CHORUS,  0.25,  0,  180, 12000, 10,  0,  0.0,  0.0, ZEL,    45,  2.8, 40),
        ("Short Room Delay",   DIGITAL,  NORMAL,   FREE,    45,  18,  20, 50, 160,  0,  0, CHORUS,  0.25,  0,  120, 10000, 12,  0,  0.0,  0.0, SMOOTH, 30,  0.9, 50),
        ("Soft Scatter",       DIFFUSED, PP_RIGHT, "1/8T", 250,  45,  22, 45, 200,  0, 18, CHORUS,  0.45,  0,  160,  9000,  0,  0,  0.0,  0.0, SMOOTH, 10,  3.0, 50),
        ("Tape Alley",         TAPE,     NORMAL,   "1/8",  250,  40,  26, 46, 110, 18, 16, CHORUS,  0.25,  0,  100,  7500, 10,  0,  0.0,  0.0, SMOOTH, 10,  1.8, 50),
        ("Vocal Space",        TAPE,     NORMAL,   "1/4",  250,  38,  20, 50, 140,  0, 10, CHORUS,  0.2,  45,  180,  8000, 10,  0,  0.0,  0.0, ZEL,    22,  3.5, 45),
        ("Wide Quarter",       DIGITAL,  NORMAL,   "1/4",  250,  45,  25, 50, 200,  0,  6, CHORUS,  0.25,  0,  100, 12000, 25,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Worn Cassette",      OLDTAPE,  NORMAL,   "1/8D", 250,  50,  30, 32,  90, 22, 35, CHORUS,  0.7,   0,  180,  4200, 10, 20,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
    ]),
    ("Classics", [
        ("01-Master Tape",     TAPE,     NORMAL,   "1/4",  250,  62,  55, 48, 110, 14,  8, CHORUS,  0.18,  0,   20,  9200, 10,  0,  0.0,  0.0, ZEL,     4,  2.0, 40),
        ("02-Studio Tape",     TAPE,     NORMAL,   "1/8D", 250,  45,  30, 52, 100, 10,  6, CHORUS,  0.22,  0,   60, 11000, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("03-Echo Plex",       TAPE,     NORMAL,   FREE,   340,  50,  35, 46, 100, 28, 10, CHORUS,  0.35,  0,   80,  6500, 10, 20,  0.0, -1.0, SMOOTH,  0,  4.0, 50),
        ("04-Space Echo",      TAPE,     NORMAL,   FREE,   285,  68,  35, 40, 100, 20, 18, CHORUS,  0.5,   0,  120,  5200, 10,  0,  0.0,  0.0, SMOOTH, 25,  3.5, 55),
        ("05-Tube Tape",       TAPE,     NORMAL,   "1/4",  250,  52,  32, 45, 100, 20, 10, CHORUS,  0.25,  0,   70,  7800, 10, 45,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("06-Memory Man",      BBD,      NORMAL,   FREE,   360,  55,  35, 40, 100, 12, 30, CHORUS,  0.9,   0,   90,  4500, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("07-DM-2",            BBD,      NORMAL,   FREE,   300,  50,  32, 38, 100,  8,  8, CHORUS,  0.3,   0,  100,  3200, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("08-Tel Ray",         OLDTAPE,  NORMAL,   FREE,   260,  55,  35, 36, 100, 15, 30, VIBRATO, 4.5,   0,  150,  3000, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("09-Binsonette",      OLDTAPE,  NORMAL,   FREE,   310,  48,  33, 44, 110, 12, 12, CHORUS,  0.4,   0,  100,  5800, 14,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("10-Telephone",       LOFI,     NORMAL,   "1/8",  250,  40,  30, 60,  60, 40,  5, CHORUS,  0.25,  0,  500,  2800,  0,  0,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
    ]),
    ("Style Tour", [
        ("Clean Quarter",      CLEAN,    NORMAL,   "1/4",  250,  40,  25, 50, 100,  0,  0, CHORUS,  0.25,  0,    0, 20001, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Tape Quarter",       TAPE,     NORMAL,   "1/4",  250,  45,  25, 46, 100, 10, 12, CHORUS,  0.25,  0,   60,  8500, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Analog Eighths",     ANALOG,   NORMAL,   "1/8",  250,  45,  25, 44, 100,  8, 10, CHORUS,  0.3,   0,   80,  6000, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("BBD Triplet",        BBD,      NORMAL,   "1/8T", 250,  48,  25, 42, 100,  6, 14, CHORUS,  0.5,   0,   90,  4800, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Digital Dot",        DIGITAL,  NORMAL,   "1/8D", 250,  42,  25, 52, 100,  0,  0, CHORUS,  0.25,  0,   60, 16000, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Diffused Wide",      DIFFUSED, NORMAL,   "1/4",  250,  50,  28, 50, 200,  0, 15, CHORUS,  0.3,   0,  120, 10000, 20,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Duck Tape Throw",    TAPE,     NORMAL,   "1/4D", 250,  55,  35, 45, 120, 12, 12, CHORUS,  0.25, 70,  100,  8000, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Ping Spread",        DIGITAL,  PP_LEFT,  "1/8D", 250,  45,  25, 50, 160,  0,  0, CHORUS,  0.25,  0,  100, 12000, 30,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Phasey Wink",        PHASEY,   NORMAL,   "1/8",  250,  50,  28, 55, 120,  0, 30, CHORUS,  0.2,   0,  120,  9000, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Rich Mod Tour",      RICHMOD,  NORMAL,   "1/4",  250,  45,  28, 52, 140,  0, 40, CHORUS,  0.6,   0,  100, 11000, 12,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
    ]),
    ("Vocal", [
        ("Analog Vocal Slapper", ANALOG, NORMAL,   FREE,   110,  10,  22, 50, 100,  6,  4, CHORUS,  0.25,  0,  200,  7000, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Classic Tape Slap 15 IPS", TAPE, NORMAL, FREE,   133,  12,  24, 46, 100,  8,  6, CHORUS,  0.25,  0,  150,  7500,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Classic Tape Slap 30 IPS", TAPE, NORMAL, FREE,    66,  10,  22, 52, 100,  6,  4, CHORUS,  0.25,  0,  150,  9500,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Clean Ping Pong",    CLEAN,    PP_LEFT,  "1/8",  250,  35,  20, 50, 140,  0,  0, CHORUS,  0.25, 35,  200, 12000,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Double Tape Slaps",  TAPE,     NORMAL,   FREE,   180,  30,  24, 48, 110,  8,  6, CHORUS,  0.25,  0,  180,  8000,  8,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Edgy Vocal Slap",    SLAP,     NORMAL,   FREE,    95,  12,  25, 68, 100, 25,  0, CHORUS,  0.25,  0,  300,  9000,  0,  0,  0.0, -1.0, SMOOTH,  0,  4.0, 50),
        ("High and Bitey",     DIGITAL,  NORMAL,   "1/8",  250,  30,  20, 80, 120,  0,  0, CHORUS,  0.25, 30,  800, 12000, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Muffled Echo",       TAPE,     NORMAL,   "1/4",  250,  40,  22, 20, 100,  5,  8, CHORUS,  0.2,  25,  100,  1800, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Radio Vox Spread",   LOFI,     NORMAL,   "1/8D", 250,  35,  24, 58, 180, 20,  6, CHORUS,  0.25, 30,  450,  3500, 22,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Warm Slap Room",     SLAP,     NORMAL,   FREE,   120,  14,  24, 42, 110,  8,  0, CHORUS,  0.25,  0,  150,  6500,  8,  0,  0.0,  0.0, SMOOTH, 25,  1.2, 55),
    ]),
    ("Chorus & Modulation", [
        ("Analog Chorus",      ANALOG,   NORMAL,   FREE,    18,   5,  50, 50, 150,  0, 55, CHORUS,  0.8,   0,  100, 12000, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("CE-1 Chorus",        BBD,      NORMAL,   FREE,    15,   0,  45, 46, 140,  4, 45, CHORUS,  1.2,   0,  100, 10000,  8,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Choro-Warbler",      RICHMOD,  NORMAL,   FREE,    25,  20,  45, 50, 160,  0, 70, CHORUS,  2.2,   0,  100, 10000, 12,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Chorus Booth",       RICHMOD,  NORMAL,   FREE,    22,  10,  40, 50, 150,  0, 40, CHORUS,  0.7,   0,  120, 12000, 10,  0,  0.0,  0.0, SMOOTH, 20,  1.0, 50),
        ("Deep Tape Chorus",   TAPE,     NORMAL,   FREE,    22,   5,  45, 45, 160,  6, 75, CHORUS,  0.35,  0,  100,  9000, 14,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Digital Chorus Delay", DIGITAL, NORMAL,  "1/8",  250,  35,  30, 52, 160,  0, 40, CHORUS,  0.9,   0,  120, 14000, 12,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Flangolets",         PHASEY,   NORMAL,   FREE,     3,  70,  45, 55, 120,  0, 60, CHORUS,  0.15,  0,   80, 14000,  2,  0,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Keys Fat Chorus",    RICHMOD,  NORMAL,   FREE,    20,  10,  45, 48, 180,  0, 50, CHORUS,  0.5,   0,  150, 11000, 16,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Tape Flange Eighths", PHASEY,  NORMAL,   "1/8",  250,  55,  30, 50, 130,  8, 50, CHORUS,  0.2,   0,  100,  8500, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Vibrato's Hole",     RICHMOD,  NORMAL,   FREE,     8,   0, 100, 50, 100,  0, 45, VIBRATO, 4.25,  0,   20, 20001,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
    ]),
    ("Reverbs & Spaces", [
        ("Ambients Echoes",    DIFFUSED, NORMAL,   "1/4D", 250,  60,  35, 48, 170,  0, 20, CHORUS,  0.3,   0,  150,  8000, 16,  0,  0.0,  0.0, ZEL,    45,  8.0, 45),
        ("Cave Echo",          TAPE,     NORMAL,   "1/2",  500,  55,  30, 38, 130,  6, 10, CHORUS,  0.2,   0,  120,  3500, 10,  0,  0.0,  0.0, SMOOTH, 50,  6.0, 70),
        ("Dense Organ Room",   CLEAN,    NORMAL,   FREE,    35,  20,  25, 46, 140,  0,  8, CHORUS,  0.5,   0,  100,  9000, 10,  0,  0.0,  0.0, SMOOTH, 40,  2.2, 55),
        ("Double Room",        DIGITAL,  NORMAL,   FREE,    80,  15,  25, 50, 150,  0,  0, CHORUS,  0.25,  0,  150, 10000, 14,  0,  0.0,  0.0, ZEL,    35,  1.8, 50),
        ("Echo Boy's Galaxy",  RICHMOD,  NORMAL,   "1/4D", 250,  70,  35, 50, 180,  0, 30, CHORUS,  0.4,   0,  200,  9000, 18,  0,  0.0,  0.0, ZEL,    55, 12.0, 40),
        ("Empty Tanker",       DIFFUSED, NORMAL,   FREE,   420,  65,  35, 40, 160,  0, 12, CHORUS,  0.2,   0,  100,  4000, 12,  0,  0.0,  0.0, SMOOTH, 60, 15.0, 65),
        ("Finite Space",       CLEAN,    NORMAL,   "1/8",  250,  30,  25, 50, 130,  0,  6, CHORUS,  0.25,  0,  100, 12000, 10,  0,  0.0,  0.0, ZEL,    30,  3.0, 50),
        ("Oil Can",            OLDTAPE,  NORMAL,   FREE,   230,  50,  30, 38, 100, 10, 35, VIBRATO, 3.5,   0,  150,  3500, 10,  0,  0.0,  0.0, SMOOTH, 30,  2.5, 60),
        ("Stereo Canyon",      DIGITAL,  PP_LEFT,  "1/2",  500,  55,  30, 46, 200,  0,  6, CHORUS,  0.25,  0,  150,  8000,  0,  0,  0.0,  0.0, ZEL,    40,  9.5, 50),
        ("Warm Density",       TAPE,     NORMAL,   "1/8D", 250,  45,  30, 42, 130, 10, 12, CHORUS,  0.25,  0,  100,  6500, 10, 20,  0.0,  0.0, SMOOTH, 45,  5.0, 60),
    ]),
    ("Guitar", [
        ("Acousti Chorus",     RICHMOD,  NORMAL,   "1/8",  250,  30,  25, 55, 160,  0, 30, CHORUS,  0.7,   0,  150, 12000, 12,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Aloha Guitar",       TAPE,     NORMAL,   FREE,   380,  40,  30, 50, 120,  5, 20, VIBRATO, 4.8,   0,  120,  8000, 10,  0,  0.0,  0.0, SMOOTH, 20,  2.0, 50),
        ("ARP EDGEiator",      DIGITAL,  NORMAL,   "1/16", 250,  55,  30, 70, 120, 30,  0, CHORUS,  0.25,  0,  250, 11000, 10,  0,  0.0, -1.0, SMOOTH,  0,  4.0, 50),
        ("Cheap Ray Gun",      LOFI,     NORMAL,   FREE,    45,  95,  35, 60, 100, 20, 60, VIBRATO, 4.0,   0,  300,  5000,  0,  0,  0.0, -3.0, SMOOTH,  0,  4.0, 50),
        ("Chorus Trippleta",   RICHMOD,  NORMAL,   "1/8T", 250,  40,  28, 52, 150,  0, 35, CHORUS,  0.6,   0,  120, 10000, 12,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Dirty Slap",         SLAP,     NORMAL,   FREE,   110,  15,  30, 45, 100, 45,  0, CHORUS,  0.25,  0,  150,  6000,  0, 20,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Funk Fuzz",          ANALOG,   NORMAL,   "1/16", 250,  30,  25, 55, 100, 60,  6, CHORUS,  0.25,  0,  200,  6000, 10,  0,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Honky Guitar",       OLDTAPE,  NORMAL,   FREE,   150,  25,  30, 56, 100, 30, 10, CHORUS,  0.25,  0,  400,  4000,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Low Resonant Echo",  BBD,      NORMAL,   "1/4",  250,  75,  30, 30, 110,  8,  8, CHORUS,  0.25,  0,   80,  1500, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Punchy Slap Back",   SLAP,     NORMAL,   FREE,    85,   8,  30, 52, 100, 10,  0, CHORUS,  0.25, 20,  120,  8000,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
    ]),
    ("Bass", [
        ("Chorus Wide Room",   RICHMOD,  NORMAL,   FREE,    20,   5,  35, 50, 170,  0, 35, CHORUS,  0.5,   0,  120, 10000, 12,  0,  0.0,  0.0, SMOOTH, 15,  1.2, 50),
        ("Cyber Slapper",      QUARTZ,   NORMAL,   FREE,    90,  20,  28, 56, 120, 35,  0, CHORUS,  0.25,  0,  150,  7000,  0,  0,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Deep Chorus Room",   ANALOG,   NORMAL,   FREE,    24,   8,  40, 46, 160,  0, 50, CHORUS,  0.5,   0,  150,  8000, 12,  0,  0.0,  0.0, SMOOTH, 20,  1.8, 50),
        ("Dirty Lo Down Slap", SLAP,     NORMAL,   FREE,   100,  12,  30, 40, 100, 40,  0, CHORUS,  0.25,  0,   60,  2500,  0,  0,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Fat Boy",            ANALOG,   NORMAL,   "1/16", 250,  25,  25, 40,  60, 20,  4, CHORUS,  0.25,  0,   50,  3000,  0, 40,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Fuzzy Fatso",        BBD,      NORMAL,   "1/8",  250,  30,  25, 38,  80, 70,  4, CHORUS,  0.25,  0,   60,  2200,  0, 35,  0.0, -3.0, SMOOTH,  0,  4.0, 50),
        ("Heavy Fuzz Bass Doubler", ANALOG, NORMAL, FREE,   30,   0,  35, 45, 160, 80,  6, CHORUS,  0.3,   0,  200,  5000, 10,  0,  0.0, -3.0, SMOOTH,  0,  4.0, 50),
        ("Rock On Slap",       SLAP,     NORMAL,   FREE,   120,  15,  25, 46, 100, 20,  0, CHORUS,  0.25,  0,   80,  5000,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Slap Bass Groover",  DIGITAL,  NORMAL,   "1/16D", 250, 25,  22, 52, 120,  0,  0, CHORUS,  0.25, 20,  180,  9000,  8,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Wider Vuntter",      DIGITAL,  NORMAL,   FREE,    16,   0,  30, 50, 200,  0, 12, CHORUS,  0.4,   0,  160, 12000, 20,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
    ]),
    ("Drums", [
        ("80s Snare Slap",     DIGITAL,  NORMAL,   FREE,   140,  10,  25, 55, 140,  0,  0, CHORUS,  0.25,  0,  250, 12000, 10,  0,  0.0,  0.0, ZEL,    35,  1.8, 45),
        ("Beat Box Killer",    LOFI,     NORMAL,   "1/16", 250,  40,  25, 50, 100, 30,  0, CHORUS,  0.25, 30,  200,  6000,  0,  0,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Big Tite Mod Room",  RICHMOD,  NORMAL,   FREE,    45,  20,  25, 50, 160,  0, 25, CHORUS,  0.6,   0,  150,  9000, 12,  0,  0.0,  0.0, SMOOTH, 30,  1.2, 50),
        ("Crunch Slap",        SLAP,     NORMAL,   FREE,    75,  10,  25, 55, 100, 55,  0, CHORUS,  0.25,  0,  200,  7000,  0,  0,  0.0, -3.0, SMOOTH,  0,  4.0, 50),
        ("Defibro Drums",      QUARTZ,   NORMAL,   "1/32", 250,  70,  25, 58, 120, 20,  0, CHORUS,  0.25, 40,  300,  9000,  0,  0,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Drum Skitter",       DIGITAL,  PP_LEFT,  "1/16T", 250, 55,  25, 55, 160,  0,  0, CHORUS,  0.25, 25,  250, 10000,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Grit Snare",         LOFI,     NORMAL,   FREE,   110,  20,  25, 54, 100, 45,  0, CHORUS,  0.25,  0,  300,  5000,  0,  0,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Loop De Loop",       TAPE,     NORMAL,   "1/8D", 250,  80,  25, 46, 120, 10, 10, CHORUS,  0.25, 50,  150,  7000, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Perc Re Rhyther",    DIGITAL,  PP_RIGHT, "1/16D", 250, 45,  25, 52, 150,  0,  0, CHORUS,  0.25, 20,  200, 11000,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Super Pump Drum Fat", ANALOG,  NORMAL,   "1/8",  250,  40,  30, 46, 120, 15,  6, CHORUS,  0.25, 80,  100,  6000, 10, 35,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
    ]),
    ("Solo", [
        ("Ana Synth Solo Pong", ANALOG,  PP_LEFT,  "1/8D", 250,  55,  30, 46, 160,  8, 12, CHORUS,  0.3,  30,  100,  6500,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Cross Transmit",     LOFI,     PP_RIGHT, "1/4",  250,  50,  28, 56, 150, 20,  8, CHORUS,  0.4,   0,  350,  4500,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Dark Space Analog",  ANALOG,   NORMAL,   "1/4",  250,  55,  30, 25, 140,  6, 14, CHORUS,  0.25,  0,  100,  2500, 12,  0,  0.0,  0.0, ZEL,    35,  6.5, 60),
        ("Dirty Dynamic Echo", TAPE,     NORMAL,   "1/8D", 250,  55,  35, 44, 120, 40, 10, CHORUS,  0.25, 60,  150,  5500, 10,  0,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Double Jumper",      DIGITAL,  PP_LEFT,  "1/8",  250,  40,  28, 52, 150,  0,  0, CHORUS,  0.25, 30,  150, 12000,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Giant Metal Canyon", PHASEY,   NORMAL,   "1/2",  500,  70,  30, 58, 200,  0, 20, CHORUS,  0.15,  0,  200,  9000, 20,  0,  0.0,  0.0, ZEL,    50, 11.0, 35),
        ("Half-Note Tube Tape", TAPE,    NORMAL,   "1/2",  500,  50,  28, 44, 110, 12, 10, CHORUS,  0.25, 30,  100,  7000, 10, 40,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Hippy Trippy",       RICHMOD,  PP_LEFT,  "1/4D", 250,  55,  32, 50, 180,  0, 60, CHORUS,  0.8,   0,  150,  9000,  0,  0,  0.0,  0.0, SMOOTH, 15,  3.0, 50),
        ("Long Synth Echo",    DIGITAL,  NORMAL,   "1/2D", 250,  75,  30, 48, 150,  0,  6, CHORUS,  0.25, 35,  150, 10000, 14,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Vibro Slap",         SLAP,     NORMAL,   FREE,   110,  15,  30, 50, 100,  0, 35, VIBRATO, 5.0,   0,  150,  8000,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
    ]),
    ("Rhythmic", [
        ("Accent Tape Eighths", TAPE,    NORMAL,   "1/8",  250,  45,  28, 46, 110, 12, 10, CHORUS,  0.25,  0,  100,  8000, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Binson Quarters",    OLDTAPE,  NORMAL,   "1/4",  250,  55,  30, 44, 110, 10, 12, CHORUS,  0.35,  0,  100,  5800, 14,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Dancing Plex's",     TAPE,     PP_LEFT,  "1/8D", 250,  50,  30, 46, 150, 20, 10, CHORUS,  0.3,   0,   80,  6500,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Dotted Digital",     DIGITAL,  NORMAL,   "1/8D", 250,  50,  28, 50, 120,  0,  0, CHORUS,  0.25,  0,  100, 14000, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Inverse Swing 16ths", DIGITAL, PP_RIGHT, "1/16D", 250, 50,  25, 52, 160,  0,  0, CHORUS,  0.25, 20,  150, 11000,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Military Spit",      DIGITAL,  NORMAL,   "1/16", 250,  65,  25, 60, 120, 10,  0, CHORUS,  0.25, 30,  500,  9000, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Ping FAT Pong",      ANALOG,   PP_LEFT,  "1/4",  250,  50,  30, 44, 160, 20,  8, CHORUS,  0.25,  0,   80,  6000,  0, 30,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Rush-A-Lingling",    BBD,      NORMAL,   "1/16T", 250, 60,  28, 50, 130,  6, 14, CHORUS,  0.6,   0,  150,  6000, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Slow Down Echo",     TAPE,     NORMAL,   "1/2",  500,  60,  28, 42, 120,  8, 16, CHORUS,  0.2,  25,  100,  6000, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Ultra Comp Picker",  DIGITAL,  NORMAL,   "1/16", 250,  30,  28, 54, 120,  0,  0, CHORUS,  0.25, 60,  150, 12000,  8,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
    ]),
    ("Vocal FX", [
        ("Arena Bathroom",     DIGITAL,  NORMAL,   FREE,    60,  40,  28, 55, 150,  0,  0, CHORUS,  0.25,  0,  200, 10000, 12,  0,  0.0,  0.0, ZEL,    40,  1.0, 40),
        ("Darkening Ping Pong", TAPE,    PP_LEFT,  "1/4",  250,  55,  25, 22, 150,  6, 10, CHORUS,  0.25, 30,  150,  2400,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Dirt Echo",          LOFI,     NORMAL,   "1/4",  250,  45,  28, 46, 100, 50,  0, CHORUS,  0.25, 30,  200,  5000, 10,  0,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Dirty Slap",         SLAP,     NORMAL,   FREE,   100,  12,  28, 50, 100, 55,  0, CHORUS,  0.25,  0,  300,  4500,  0,  0,  0.0, -3.0, SMOOTH,  0,  4.0, 50),
        ("Distorted Doubler",  ANALOG,   NORMAL,   FREE,    25,   0,  35, 50, 180, 70,  8, CHORUS,  0.4,   0,  250,  7000, 14,  0,  0.0, -3.0, SMOOTH,  0,  4.0, 50),
        ("I Am Legion",        RICHMOD,  NORMAL,   FREE,    35,  20,  45, 50, 200,  0, 70, CHORUS,  3.0,   0,  150, 10000, 22,  0,  0.0,  0.0, SMOOTH, 15,  1.8, 50),
        ("Intercom Vox",       LOFI,     NORMAL,   FREE,    35,  15,  35, 58, 100, 45,  0, CHORUS,  0.25,  0,  700,  2600,  0,  0,  0.0, -3.0, SMOOTH,  0,  4.0, 50),
        ("Long Double Back",   TAPE,     NORMAL,   "1/2D", 250,  45,  25, 46, 130,  6, 10, CHORUS,  0.25, 40,  150,  7000, 12,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Subway Announcer",   LOFI,     NORMAL,   FREE,   160,  35,  30, 55, 100, 30,  0, CHORUS,  0.25,  0,  600,  3000,  8,  0,  0.0, -2.0, SMOOTH, 50,  3.2, 55),
        ("Vocal Distorter",    QUARTZ,   NORMAL,   "1/8",  250,  35,  40, 56, 120, 85,  0, CHORUS,  0.25,  0,  300,  6000, 10,  0,  0.0, -4.0, SMOOTH,  0,  4.0, 50),
    ]),
    ("Sound Design", [
        ("Alienated",          PHASEY,   NORMAL,   FREE,    12,  85,  45, 55, 140,  0, 50, VIBRATO, 3.5,   0,  150,  9000,  6,  0,  0.0, -3.0, SMOOTH,  0,  4.0, 50),
        ("Alien Pong Ping",    QUARTZ,   PP_RIGHT, "1/16", 250,  70,  30, 60, 180, 20, 20, CHORUS,  1.5,   0,  250,  9000,  0,  0,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Broken Dream",       OLDTAPE,  NORMAL,   "1/4D", 250,  65,  35, 36, 150, 12, 70, CHORUS,  0.3,   0,  150,  4500, 12,  0,  0.0,  0.0, ZEL,    40,  8.0, 55),
        ("Cylons",             QUARTZ,   NORMAL,   FREE,     9,  80,  50, 60, 100, 10, 40, VIBRATO, 2.0,   0,  200,  8000,  0,  0,  0.0, -3.0, SMOOTH,  0,  4.0, 50),
        ("Dirty Submarine",    LOFI,     NORMAL,   FREE,   600,  75,  35, 25, 120, 30, 40, CHORUS,  0.2,   0,   60,   900, 10,  0,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Forboding Planet",   DIFFUSED, NORMAL,   "2 Bars", 250, 80, 35, 35, 180,  0, 25, CHORUS,  0.1,   0,  100,  3000, 18,  0,  0.0,  0.0, ZEL,    60, 18.0, 60),
        ("Nightmare Clowns",   RICHMOD,  NORMAL,   FREE,   180,  50,  40, 52, 150,  0, 85, VIBRATO, 4.0,   0,  150,  8000, 10,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Octave Chopper",     QUARTZ,   NORMAL,   "1/32", 250,  60,  40, 58, 120, 30,  0, CHORUS,  0.25,  0,  200,  9000, 10,  0,  0.0, -3.0, SMOOTH,  0,  4.0, 50),
        ("Reverse Strummers",  DIFFUSED, PP_LEFT,  "1/2",  500,  40,  35, 46, 180,  0, 20, CHORUS,  0.2,  50,  200,  8000,  0,  0,  0.0,  0.0, SMOOTH, 30,  5.0, 50),
        ("Worm Hole",          PHASEY,   NORMAL,   "1/4T", 250,  95,  35, 50, 180,  0, 50, CHORUS,  0.1,   0,  150,  7000, 16,  0,  0.0, -2.0, ZEL,    45, 14.0, 50),
    ]),
    ("Feedbackers", [
        ("Bucket Brigade Duel", BBD,     PP_LEFT,  "1/8",  250, 105,  30, 42, 150, 10, 12, CHORUS,  0.4,   0,  120,  4500,  0,  0,  0.0, -3.0, SMOOTH,  0,  4.0, 50),
        ("Dampen Groovin",     TAPE,     NORMAL,   "1/4D", 250, 102,  30, 36, 120,  8, 10, CHORUS,  0.25, 30,  150,  2000, 10,  0,  0.0, -3.0, SMOOTH,  0,  4.0, 50),
        ("Darkening Circles",  ANALOG,   NORMAL,   "1/4",  250, 108,  30, 20, 130,  6, 12, CHORUS,  0.25,  0,  100,  3000, 10,  0,  0.0, -3.0, SMOOTH,  0,  4.0, 50),
        ("Distort Over",       TAPE,     NORMAL,   "1/8",  250, 115,  30, 44, 110, 65,  8, CHORUS,  0.25,  0,  200,  5000, 10,  0,  0.0, -4.0, SMOOTH,  0,  4.0, 50),
        ("Echo Box Looper",    TAPE,     NORMAL,   "1 Bar", 250, 103, 35, 46, 120,  6, 10, CHORUS,  0.2,   0,  100,  7000, 10,  0,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Eventual Reso Monkey", PHASEY, NORMAL,   FREE,    40, 110,  30, 55, 120,  0, 20, CHORUS,  0.2,   0,  250,  6000,  6,  0,  0.0, -4.0, SMOOTH,  0,  4.0, 50),
        ("Infinite Dark & Dirty", OLDTAPE, NORMAL, "1/2",  500, 120,  30, 30, 120, 50, 12, CHORUS,  0.25,  0,  150,  1800, 10,  0,  0.0, -4.0, SMOOTH,  0,  4.0, 50),
        ("Infinite Evolver",   RICHMOD,  NORMAL,   "1/4D", 250, 112,  30, 48, 160,  0, 40, CHORUS,  0.3,   0,  150,  6000, 14,  0,  0.0, -3.0, SMOOTH,  0,  4.0, 50),
        ("Mystic Radio",       LOFI,     NORMAL,   "1/4T", 250, 104,  30, 52, 110, 20, 15, CHORUS,  0.5,   0,  400,  3500, 10,  0,  0.0, -3.0, SMOOTH,  0,  4.0, 50),
        ("Space Looper",       DIFFUSED, NORMAL,   "1 Bar", 250, 106, 30, 44, 180,  0, 15, CHORUS,  0.2,   0,  150,  6000, 16,  0,  0.0, -3.0, ZEL,    30,  6.0, 50),
    ]),
    ("Creative", [
        ("Cassette Rain Machine", OLDTAPE, NORMAL, "1/16T", 250, 70,  30, 40, 150, 15, 40, CHORUS,  0.6,   0,  150,  4200, 12, 15,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Neon Alley Doubler", DIGITAL,  NORMAL,   FREE,    22,   0,  35, 56, 200,  0, 10, CHORUS,  0.5,   0,  150, 14000, 18, 15,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Ghost Train Aux",    TAPE,     NORMAL,   "1/2",  500,  70, 100, 40, 150, 10, 15, CHORUS,  0.2,   0,  200,  5000, 12,  0,  0.0,  0.0, SMOOTH, 30,  6.0, 50),
        ("Tiny Broken Robot",  QUARTZ,   NORMAL,   "1/32", 250,  60,  35, 62, 100, 20, 30, VIBRATO, 4.0,   0,  300,  8000,  0,  0,  0.0, -3.0, SMOOTH,  0,  4.0, 50),
        ("Velvet Runaway Pad", DIFFUSED, NORMAL,   "1/2D", 250, 101,  30, 40, 180,  0, 20, CHORUS,  0.2,   0,  150,  5000, 16,  0,  0.0, -3.0, ZEL,    55,  9.0, 55),
        ("Bathroom Satellite", LOFI,     NORMAL,   FREE,    70,  50,  30, 58, 120, 20,  6, CHORUS,  0.3,   0,  300,  5000, 10,  0,  0.0, -2.0, SMOOTH, 35,  0.8, 45),
        ("Tape Worm Disco",    TAPE,     PP_LEFT,  "1/16", 250,  55,  30, 48, 150, 15, 45, CHORUS,  0.9,   0,  150,  7000,  0,  0,  0.0,  0.0, SMOOTH,  0,  4.0, 50),
        ("Subharmonic Postcard", BBD,    NORMAL,   "1/4D", 250,  60,  30, 15, 100, 10,  8, CHORUS,  0.25,  0,   40,   900, 10, 25,  0.0, -2.0, SMOOTH,  0,  4.0, 50),
        ("Crystal Moth Swarm", RICHMOD,  NORMAL,   "1/32", 250,  80,  30, 80, 200,  0, 65, CHORUS,  3.0,   0, 1200, 16000, 20,  0,  0.0, -2.0, ZEL,    30,  5.0, 30),
        ("Black Hole Slap Choir", SLAP,  NORMAL,   FREE,   200,  90,  35, 44, 180,  0, 30, CHORUS,  0.3,   0,  150,  6000, 14,  0,  0.0, -3.0, ZEL,    70, 19.0, 55),
    ]),
]
# fmt: on

# The shipped file order of the 27 parameters.
FILE_ORDER = ["bypassOn", "inputGain", "outputGain", "clipMode", "tubeMix", "zelDelayTimeMs", "zelDelaySyncOn",
              "zelDelayNote", "zelDelayFeedback", "zelDelayMix", "zelDelayType", "zelDelayStyle", "zelDelayTone",
              "zelDelayWidth", "zelDelayDrive", "zelDelayMod", "zelDelayModMode", "zelDelayDuck", "zelDelayWetHpf",
              "zelDelayWetLpf", "zelDelaySpreadMs", "zelDelayRateHz", "zelDelayReverbMode", "zelDelayReverbSend",
              "zelDelayReverbDecay", "zelDelayReverbDamp", "zelDelayDetune"]

DEFAULTS = {"bypassOn": 0, "inputGain": 0, "outputGain": 0, "clipMode": 1, "tubeMix": 0, "zelDelayTimeMs": 250,
            "zelDelaySyncOn": 1, "zelDelayNote": 5, "zelDelayFeedback": 50, "zelDelayMix": 25, "zelDelayType": 4,
            "zelDelayStyle": 0, "zelDelayTone": 50, "zelDelayWidth": 100, "zelDelayDrive": 0, "zelDelayDetune": 0,
            "zelDelayMod": 10, "zelDelayModMode": 0, "zelDelayDuck": 0, "zelDelayWetHpf": 0, "zelDelayWetLpf": 20001,
            "zelDelaySpreadMs": 10, "zelDelayRateHz": 0.25, "zelDelayReverbMode": 0, "zelDelayReverbSend": 0,
            "zelDelayReverbDecay": 4.0, "zelDelayReverbDamp": 50}

HEADER = '<?xml version="1.0" encoding="UTF-8"?>\n\n<ZELParamsV2 filterOffSentinelsVersion="1" zelDampDirectionVersion="1">\n'
FOOTER = "</ZELParamsV2>\n"
SHIPPED_SIZE = (1275, 1283)

# Snapping in single precision may move a legal value by a rounding step (4.0 s of decay becomes
# 3.9999998 s); anything further is a value the plug-in would change.
STEP_TOLERANCE = 1.0e-6
DEFAULT_SIZE = 1280


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def round_half_away(x):
    return f32(math.copysign(math.floor(abs(x) + 0.5), x))


def snap_interval(v, start, end, interval):
    if interval > 0:
        v = f32(f32(start) + f32(f32(interval) * math.floor(f32(f32(f32(v) - f32(start)) / f32(interval)) + 0.5)))
    return f32(start) if v <= f32(start) else (f32(end) if v >= f32(end) else v)


def snap_rate(v):
    return min(max(f32(round_half_away(f32(100.0 * f32(v))) / 100.0), f32(0.01)), f32(5.0))


def snap_hpf(v):
    r = round_half_away(v)
    return 0.0 if r < 10 else min(r, 20000.0)


def snap_lpf(v):
    r = round_half_away(v)
    return 20001.0 if r > 20000 else min(max(r, 10.0), 20000.0)


def whole(lo, hi):
    return lo, hi, lambda v: min(max(round_half_away(v), lo), hi)


def stepped(lo, hi, interval=1):
    return lo, hi, lambda v: snap_interval(v, lo, hi, interval)


PERCENT = stepped(0, 100)

# Start, end and the snapping of each parameter, as the plug-in's ranges do it in single precision.
RANGES = {
    "bypassOn": whole(0, 1), "inputGain": (-24, 24, f32), "outputGain": (-24, 24, f32), "clipMode": whole(0, 2),
    "tubeMix": PERCENT, "zelDelayTimeMs": whole(1, 8000), "zelDelaySyncOn": whole(0, 1),
    "zelDelayNote": whole(0, 14), "zelDelayFeedback": whole(0, 150), "zelDelayMix": PERCENT,
    "zelDelayType": whole(0, 11), "zelDelayStyle": whole(0, 2), "zelDelayTone": PERCENT,
    "zelDelayWidth": stepped(0, 200), "zelDelayDrive": PERCENT, "zelDelayMod": PERCENT, "zelDelayDetune": PERCENT,
    "zelDelayModMode": whole(0, 1), "zelDelayDuck": PERCENT, "zelDelayWetHpf": (0, 20000, snap_hpf),
    "zelDelayWetLpf": (10, 20001, snap_lpf), "zelDelaySpreadMs": stepped(-100, 100),
    "zelDelayRateHz": (0.01, 5, snap_rate), "zelDelayReverbMode": whole(0, 4), "zelDelayReverbSend": PERCENT,
    "zelDelayReverbDecay": stepped(0.3, 20, 0.01), "zelDelayReverbDamp": PERCENT,
}


def number_text(v):
    """A double property's text: whole values with one decimal, others with the digits they need."""
    if float(v) == int(v):
        return "%d.0" % int(v)
    return repr(float(v))


def values_of(row):
    values = dict(zip(COLUMNS, row[1:]))
    note = values.pop("note")
    synced = note is not FREE
    values.update(bypassOn=0, clipMode=1, zelDelayDetune=0, zelDelaySyncOn=1 if synced else 0,
                  zelDelayNote=NOTES.index(note) if synced else 5)
    return values


def check_values(name, values):
    problems = []
    for pid, v in values.items():
        lo, hi, snap = RANGES[pid]
        if not lo <= v <= hi:
            problems.append("%s: %s outside %s..%s" % (pid, v, lo, hi))
        elif abs(snap(f32(v)) - v) > STEP_TOLERANCE * max(1.0, abs(v)):
            problems.append("%s: %s is not a legal step (snaps to %r)" % (pid, v, snap(f32(v))))
    if values["bypassOn"] != 0 or values["clipMode"] != 1 or values["zelDelayDetune"] != 0:
        problems.append("bypass, limiter mode and detune are fixed")
    if values["zelDelayReverbMode"] not in (SMOOTH, ZEL):
        problems.append("reverb style must be SMOOTH or ZEL")
    if values["zelDelayType"] == SLAP and not values["zelDelaySyncOn"] and not 30 <= values["zelDelayTimeMs"] <= 250:
        problems.append("a Slap time outside 30..250 ms would be clamped")
    return ["%s: %s" % (name, p) for p in problems]


def preset_text(values, default_layout):
    order = [p for p in FILE_ORDER if p != "zelDelayDetune"]
    if default_layout:
        order.insert(order.index("zelDelayDrive") + 1, "zelDelayDetune")
    lines = ['  <PARAM id="%s" value="%s"/>\n' % (p, number_text(values[p])) for p in order]
    if not default_layout:
        lines.append('  <PARAM id="zelDelayDetune" value="0"/>\n')
    return HEADER + "".join(lines) + FOOTER


def resource_name(file_name, taken):
    """The binary data generator's variable name for a source file."""
    name = "".join("_" if c in " ." else c for c in file_name if c in " ." or (c.isascii() and (c.isalnum() or c == "_")))
    if name[:1].isdigit():
        name = "_" + name
    while name in taken:
        name += "2"
    taken.add(name)
    return name


def build():
    files, rows, problems, taken = {}, [], [], set()
    for folder, presets in FOLDERS:
        for row in presets:
            name = row[0]
            is_default = folder == "Factory" and name == "Default"
            values = DEFAULTS if is_default else values_of(row)
            problems += check_values(folder + "/" + name, values)
            text = preset_text(values, is_default)
            size = len(text.encode("utf-8"))
            if is_default and size != DEFAULT_SIZE:
                problems.append("Default is %d bytes, not %d" % (size, DEFAULT_SIZE))
            if not SHIPPED_SIZE[0] <= size <= SHIPPED_SIZE[1]:
                problems.append("%s/%s: %d bytes, outside %d..%d" % (folder, name, size, *SHIPPED_SIZE))
            relative = folder + "/" + name + ".qun"
            files[relative] = text
            rows.append((resource_name(name + ".qun", taken), relative))
    counts = {folder: len(presets) for folder, presets in FOLDERS}
    if len(rows) != 160 or counts["Factory"] != 20 or any(n != 10 for f, n in counts.items() if f != "Factory"):
        problems.append("the table must hold 20 Factory presets and 10 in each of the other 14 folders")
    return files, rows, problems


def cmake_text(rows):
    lines = ["# Generated by tools/generate-factory-presets.py: the factory preset files, in the order that gives",
             "# each its embedded resource name. Assets follow them in the binary data target.",
             "set(ZEL_FACTORY_PRESET_FILES"]
    lines += ['    "${PROJECT_SOURCE_DIR}/resources/presets/%s"' % relative for _, relative in rows]
    lines[-1] += ")"
    return "\n".join(lines) + "\n"


def table_text(rows):
    out = ["// Generated by tools/generate-factory-presets.py from its preset tables; do not edit by hand.",
           "// One row per shipped preset, folder by folder: the embedded resource name and the path under the",
           "// presets folder.",
           "",
           '#include "state/ShippedPresetTable.h"',
           "",
           "namespace zel",
           "{",
           "const std::array<ShippedPresetRow, numShippedPresets> kShippedPresetTable { {"]
    out += ['    { "%s", "%s" },' % (res, rel.replace("\\", "\\\\").replace('"', '\\"')) for res, rel in rows]
    out += ["} };", "} // namespace zel", ""]
    return "\n".join(out)


def main():
    check = "--check" in sys.argv[1:]
    files, rows, problems = build()
    if problems:
        print("\n".join(problems), file=sys.stderr)
        return 1

    outputs = {os.path.join(PRESET_FOLDER, *rel.split("/")): text for rel, text in files.items()}
    outputs[CMAKE_LIST] = cmake_text(rows)
    outputs[TABLE_SOURCE] = table_text(rows)

    stale = []
    for path, text in outputs.items():
        data = text.encode("utf-8")
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        stale.append(path)
            except OSError:
                stale.append(path)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)

    known = set(os.path.normpath(p) for p in outputs)
    for folder, _, names in os.walk(PRESET_FOLDER):
        for n in names:
            path = os.path.normpath(os.path.join(folder, n))
            if path not in known:
                stale.append(path + " (not in the tables)")

    if stale:
        print("Out of date:\n  " + "\n  ".join(sorted(stale)), file=sys.stderr)
        return 1
    print("%d presets %s" % (len(files), "match the tables" if check else "written"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes the portable folder's files as two NSIS macros: one installs them,
the other removes exactly those (and their folders when empty).

    nsis-files.py <portable folder> <output .nsh>
"""
import os, sys
src, out = sys.argv[1], sys.argv[2]
files, dirs = [], []
for base, ds, fs in os.walk(src):
    rel = os.path.relpath(base, src)
    if rel != ".":
        dirs.append(rel.replace("/", "\\"))
    for f in sorted(fs):
        files.append((rel.replace("/", "\\"), os.path.join(base, f), f))
with open(out, "w") as o:
    o.write("!macro TAVOLEN_INSTALL_FILES\n")
    last = None
    for rel, path, name in files:
        if rel != last:
            o.write('  SetOutPath "$INSTDIR%s"\n' % ("" if rel == "." else "\\" + rel))
            last = rel
        o.write('  File "%s"\n' % path)
    o.write('  SetOutPath "$INSTDIR"\n!macroend\n')
    o.write("!macro TAVOLEN_REMOVE_FILES\n")
    for rel, path, name in files:
        o.write('  Delete "$INSTDIR\\%s"\n' % (name if rel == "." else rel + "\\" + name))
    for d in sorted(dirs, key=len, reverse=True):
        o.write('  RMDir "$INSTDIR\\%s"\n' % d)
    o.write("!macroend\n")

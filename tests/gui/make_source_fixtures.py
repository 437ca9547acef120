#!/usr/bin/python3
"""Writes source-spectra.txt: the lines that the X-ray sources window must
produce, from the atomic-data library's own Python bindings.

  nuclide INDEX NAME N   then N rows "energy_keV photons_per_s" at 100 mCi
  anode Z VOLTAGE N      then N rows "energy_keV be_mass_attenuation_cm2_per_g"

Both lists sorted by energy, energies within 1e-9 keV merged (intensities
added). The tube's lines are those of the K, L1, L2 and L3 shells whose
edge lies below the voltage, with a radiative rate above 0 and an energy
above 1 keV. Beryllium's mass attenuation (with coherent scattering) at
each line comes from python3-fisx (EPDL97), not from the library's
CS_Total_Kissel: Debian's libxrl lets beryllium's Kissel photoionisation
fall away past the end of its table (0.29 instead of about 1.1 cm2/g at
8 keV), which the system's atomic-data adapter mends.
"""
import sys

import fisx
import xraylib

ELEMENTS = fisx.Elements()
ELEMENTS.initializeAsPyMca()


def merged(rows):
    rows = sorted(rows, key=lambda r: r[0])
    out = []
    for e, v in rows:
        if out and abs(e - out[-1][0]) < 1e-9:
            out[-1][1] += v
        else:
            out.append([e, v])
    return out


def nuclide_lines(index, activity_bq):
    r = xraylib.GetRadioNuclideDataByIndex(index)
    rows = []
    for line, intensity in zip(r['XrayLines'], r['XrayIntensities']):
        e = xraylib.LineEnergy(r['Z_xray'], line)
        if 1.0 <= e <= 200.0:
            rows.append((e, activity_bq * intensity))
    for e, intensity in zip(r['GammaEnergies'], r['GammaIntensities']):
        if 1.0 <= e <= 200.0:
            rows.append((e, activity_bq * intensity))
    return r['name'], merged(rows)


SHELL_LINES = [(xraylib.K_SHELL, 1, 29), (xraylib.L1_SHELL, 30, 58), (xraylib.L2_SHELL, 59, 85),
               (xraylib.L3_SHELL, 86, 113)]


def rate(z, line):
    try:
        return xraylib.RadRate(z, line)
    except ValueError:
        return 0.0


def energy(z, line):
    try:
        return xraylib.LineEnergy(z, line)
    except ValueError:
        return 0.0


def tube_lines(z, voltage):
    rows = []
    for shell, first, last in SHELL_LINES:
        edge = xraylib.EdgeEnergy(z, shell)
        if not (0.0 < edge < voltage):
            continue
        for line in range(first, last + 1):
            e = energy(z, -line)
            if rate(z, -line) > 0.0 and e > 1.0:
                rows.append((e, 1.0))
    energies = [e for e, _ in merged(rows)]
    mu = ELEMENTS.getMassAttenuationCoefficients('Be', energies)['total']
    return list(zip(energies, mu))


def main(path):
    with open(path, 'w') as out:
        n = len(xraylib.GetRadioNuclideDataList())
        for index in range(n):
            name, rows = nuclide_lines(index, 100 * 3.7e7)
            out.write('nuclide %d %s %d\n' % (index, name, len(rows)))
            for e, v in rows:
                out.write('%.12g %.12g\n' % (e, v))
        for z in (29, 42, 45, 47, 74):
            rows = tube_lines(z, 40.0)
            out.write('anode %d 40 %d\n' % (z, len(rows)))
            for e, t in rows:
                out.write('%.12g %.12g\n' % (e, t))


if __name__ == '__main__':
    main(sys.argv[1])

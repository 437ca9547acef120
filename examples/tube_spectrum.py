#!/usr/bin/python3
"""Prints the <excitation> section of brass-tube.qlvi: a tungsten-anode
X-ray tube at 40 kV behind a 125 um beryllium window.

Continuum after Kramers' law, N(E) = k (E0/E - 1) photons/s/keV, with
k = 1e9 for the collimated beam that reaches the sample, times the window
transmission; the tungsten L lines with intensities in the usual ratio.
An unpolarised tube: half of every intensity is horizontal, half vertical.
Run: /usr/bin/python3 examples/tube_spectrum.py
"""
import math

import xraylib

TUBE_VOLTAGE = 40.0  # kV
KRAMERS_CONSTANT = 1.0e9  # photons/s/keV
WINDOW_DENSITY = 1.848  # g/cm3, beryllium
WINDOW_THICKNESS = 0.0125  # cm
FIRST_ENERGY = 2.0  # keV; the window absorbs nearly everything below
STEP = 1.0  # keV
LINES = [  # (line, photons/s)
    (xraylib.LA1_LINE, 5.0e8),
    (xraylib.LB1_LINE, 3.0e8),
    (xraylib.LG1_LINE, 6.0e7),
]


def window_transmission(energy):
    return math.exp(-xraylib.CS_Total(4, energy) * WINDOW_DENSITY * WINDOW_THICKNESS)


def beam_entry(tag, energy, intensity, indent="    "):
    half = intensity / 2.0
    text = [f"{indent}<{tag}>",
            f"{indent}  <energy>{energy:g}</energy>",
            f"{indent}  <horizontal_intensity>{half:.4g}</horizontal_intensity>",
            f"{indent}  <vertical_intensity>{half:.4g}</vertical_intensity>"]
    for sigma in ("sigma_x", "sigma_xp", "sigma_y", "sigma_yp"):
        value = "0.05" if sigma in ("sigma_x", "sigma_y") else "0"
        text.append(f"{indent}  <{sigma}>{value}</{sigma}>")
    if tag == "discrete":
        text.append(f'{indent}  <scale_parameter distribution_type="monochromatic">0</scale_parameter>')
    text.append(f"{indent}</{tag}>")
    return "\n".join(text)


def main():
    print("  <excitation>")
    for line, intensity in LINES:
        energy = xraylib.LineEnergy(74, line)
        print(beam_entry("discrete", energy, intensity * window_transmission(energy)))
    energy = FIRST_ENERGY
    while energy < TUBE_VOLTAGE:
        flux = KRAMERS_CONSTANT * (TUBE_VOLTAGE / energy - 1.0) * window_transmission(energy)
        print(beam_entry("continuous", energy, flux))
        energy += STEP
    # The continuum ends at the tube voltage with zero intensity.
    print(beam_entry("continuous", TUBE_VOLTAGE, 0.0))
    print("  </excitation>")


if __name__ == "__main__":
    main()

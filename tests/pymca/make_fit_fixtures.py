#!/usr/bin/python3
"""Makes the PyMca fit fixtures of the quantification tests.

A glass of known composition (quartz with iron, copper and zinc) is
simulated with qelvox on the suite's small physics database; PyMca fits the
convoluted spectrum headless (ClassMcaTheory) with the quartz as its matrix
and computes its own mass fractions (ConcentrationsTool); the fit is saved
as PyMca saves it, a ConfigDict key file, with the extra "xrfmc.setup"
group that describes the spectrometer. The test suite itself needs no
PyMca: it reads the committed files.

Usage (from the source tree, after a build):
  /usr/bin/python3 tests/pymca/make_fit_fixtures.py BUILD_DIR
  /usr/bin/python3 tests/pymca/make_fit_fixtures.py --refit
The second form fits the committed spectrum again without simulating it.

Writes into tests/pymca/fixtures/:
  measured.qlvi       the simulated measurement (known composition)
  measured.csv        its convoluted spectrum (channel, energy, counts)
  glass.fit           the PyMca fit of that spectrum
  glass-expected.txt  what PyMca put into the fit, one "key value" a line,
                      for checking the import against PyMca's own numbers
"""

import math
import os
import subprocess
import sys
import tempfile

import numpy
import xraylib
from PyMca5.PyMcaIO import ConfigDict
from PyMca5.PyMcaPhysics.xrf import ClassMcaTheory, ConcentrationsTool

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")

# The known sample: mass fractions of the quantified elements in quartz.
TRACES = {"Fe": 0.02, "Cu": 0.01, "Zn": 0.005}
DENSITY = 2.65  # g/cm3
THICKNESS = 0.1  # cm, thick for the lines fitted

# Spectrometer, in the units of the fit file.
ALPHA, BETA = 45.0, 45.0  # incidence and take-off angles, degrees
DISTANCE = 1.0  # sample-detector, cm
AREA = 0.3  # cm2
SOURCE_SAMPLE = 10.0  # cm
SLIT_DISTANCE, SLIT_WIDTH = 9.0, 0.001  # cm
ENERGY = 20.0  # keV
FLUX = 1.0e10  # photons/s
POLARISATION = 0.9
LIVE_TIME = 1.0  # s
GAIN, ZERO, FANO, NOISE = 0.02, 0.0, 0.12, 0.1
PULSE_WIDTH = 1.0e-5  # s
NCHANNELS = 1100
XMIN, XMAX = 150, 1000
BE_WINDOW = 0.0025  # cm
CRYSTAL = 0.5  # cm
INTERACTIONS = 3
MEASURED_HISTORIES = 1000000
QUANTIFICATION_HISTORIES = 50000


def sample_fractions():
    quartz = xraylib.CompoundParser("SiO2")
    matrix = 1.0 - sum(TRACES.values())
    fractions = {xraylib.AtomicNumberToSymbol(z): w * matrix
                 for z, w in zip(quartz["Elements"], quartz["massFractions"])}
    fractions.update(TRACES)
    return fractions


def layer_xml(fractions, density, thickness):
    elements = "".join(
        "<element><atomic_number>%d</atomic_number><weight_fraction>%.10g</weight_fraction></element>"
        % (xraylib.SymbolToAtomicNumber(s), 100.0 * w)
        for s, w in sorted(fractions.items(), key=lambda item: xraylib.SymbolToAtomicNumber(item[0])))
    return "<layer>%s<density>%g</density><thickness>%g</thickness></layer>" % (elements, density, thickness)


def measured_input(output_file):
    # The geometry that a fit with these angles and distances stands for:
    # sample normal in the y-z plane at the incidence angle, the detector
    # at the take-off angle beside it.
    a, b = math.radians(ALPHA), math.radians(BETA)
    normal = (0.0, math.cos(a), math.sin(a))
    window = (0.0, -DISTANCE * math.sin(a + b), DISTANCE * math.cos(a + b) + SOURCE_SAMPLE)
    detector_normal = (0.0, math.sin(a + b), -math.cos(a + b))
    vector = lambda v: "<x>%.17g</x><y>%.17g</y><z>%.17g</z>" % v
    return f"""<?xml version="1.0"?>
<!DOCTYPE qelvox SYSTEM "http://qelvox.invalid/dtd/qelvox-1.0.dtd">
<qelvox>
<general version="1.0"><outputfile>{output_file}</outputfile>
<n_photons_interval>1</n_photons_interval><n_photons_line>{MEASURED_HISTORIES}</n_photons_line>
<n_interactions_trajectory>{INTERACTIONS}</n_interactions_trajectory><comments></comments></general>
<composition>{layer_xml(sample_fractions(), DENSITY, THICKNESS)}<reference_layer>1</reference_layer></composition>
<geometry><d_sample_source>{SOURCE_SAMPLE:g}</d_sample_source>
<n_sample_orientation>{vector(normal)}</n_sample_orientation>
<p_detector_window>{vector(window)}</p_detector_window>
<n_detector_orientation>{vector(detector_normal)}</n_detector_orientation>
<area_detector>{AREA:g}</area_detector><collimator_height>0</collimator_height>
<collimator_diameter>0</collimator_diameter><d_source_slit>{SLIT_DISTANCE:g}</d_source_slit>
<slit_size><slit_size_x>{SLIT_WIDTH:g}</slit_size_x><slit_size_y>{SLIT_WIDTH:g}</slit_size_y></slit_size></geometry>
<excitation><discrete><energy>{ENERGY:g}</energy>
<horizontal_intensity>{FLUX * (1 + POLARISATION) / 2:.10g}</horizontal_intensity>
<vertical_intensity>{FLUX * (1 - POLARISATION) / 2:.10g}</vertical_intensity>
<sigma_x>0</sigma_x><sigma_xp>0</sigma_xp><sigma_y>0</sigma_y><sigma_yp>0</sigma_yp></discrete></excitation>
<absorbers><detector_path>{layer_xml({"Be": 1.0}, 1.848, BE_WINDOW)}</detector_path></absorbers>
<detector><detector_type>SiLi</detector_type><live_time>{LIVE_TIME:g}</live_time>
<pulse_width>{PULSE_WIDTH:g}</pulse_width><nchannels>{NCHANNELS}</nchannels><gain>{GAIN:g}</gain>
<zero>{ZERO:g}</zero><fano>{FANO:g}</fano><noise>{NOISE:g}</noise>
<crystal>{layer_xml({"Si": 1.0}, 2.33, CRYSTAL)}</crystal></detector>
</qelvox>
"""


def simulate(build_dir, workdir):
    qlvi = os.path.join(FIXTURES, "measured.qlvi")
    with open(qlvi, "w") as f:
        f.write(measured_input("measured.qlvo"))
    csv_prefix = os.path.join(workdir, "measured")
    subprocess.run([os.path.join(build_dir, "stage", "bin", "qelvox"),
                    "--with-hdf5-data=" + os.path.join(build_dir, "tests", "qelvoxdata-test.h5"),
                    "--with-solid-angles-data=" + os.path.join(workdir, "solid_angles.h5"),
                    "--with-escape-ratios-data=" + os.path.join(workdir, "escape_ratios.h5"),
                    "--enable-poisson", "--csv-file=" + csv_prefix + ".csv", qlvi],
                   check=True, cwd=workdir)
    columns = numpy.loadtxt(csv_prefix + ".csv", delimiter=",")
    counts = columns[:, -1]  # the highest interaction order: the whole spectrum
    with open(os.path.join(FIXTURES, "measured.csv"), "w") as f:
        for channel, value in enumerate(counts):
            f.write("%d,%.10g,%.10g\n" % (channel, channel * GAIN + ZERO, value))
    return counts


def fit_configuration(mcafit):
    config = mcafit.configure()
    config["fit"].update({"xmin": XMIN, "xmax": XMAX, "energy": [ENERGY], "energyweight": [1.0],
                          "energyflag": [1], "energyscatter": [1], "scatterflag": 1, "escapeflag": 1,
                          "sumflag": 0, "continuum": 0, "stripflag": 1, "stripalgorithm": 1,
                          "snipwidth": 40, "maxiter": 30, "hypermetflag": 15})
    config["detector"].update({"gain": GAIN, "zero": ZERO, "fano": FANO, "noise": NOISE, "detele": "Si",
                               "fixedgain": 0, "fixedzero": 0, "fixedfano": 0, "fixednoise": 0})
    config["peaks"] = {symbol: "K" for symbol in TRACES}
    config["materials"]["Quartz"] = {"Comment": "Quartz glass", "CompoundList": ["Si1O2"],
                                     "CompoundFraction": [1.0], "Density": DENSITY, "Thickness": THICKNESS}
    config["attenuators"] = {
        "Matrix": [1, "Quartz", DENSITY, THICKNESS, ALPHA, BETA, 0, ALPHA + BETA],
        "BeWindow": [1, "Be", 1.848, BE_WINDOW, 1.0],
        "Detector": [1, "Si1", 2.33, CRYSTAL, 1.0],
        "BeamFilter0": [0, "-", 0.0, 0.0, 1.0],
        "BeamFilter1": [0, "-", 0.0, 0.0, 1.0],
    }
    config["concentrations"].update({"flux": FLUX, "time": LIVE_TIME, "area": AREA, "distance": DISTANCE,
                                     "useattenuators": 1, "usematrix": 0, "mmolarflag": 0,
                                     "usemultilayersecondary": 1, "reference": "Auto"})
    return config


def fit(counts):
    mcafit = ClassMcaTheory.McaTheory()
    config = fit_configuration(mcafit)
    mcafit.configure(config)
    channels = numpy.arange(len(counts), dtype=numpy.float64)
    mcafit.setData(channels, counts, xmin=XMIN, xmax=XMAX)
    mcafit.estimate()
    fitresult, result = mcafit.startfit(digest=1)
    tool = ConcentrationsTool.ConcentrationsTool()
    tool_config = tool.configure()
    tool_config.update(mcafit.config["concentrations"])
    concentrations, _ = tool.processFitResult(config=tool_config, fitresult={"result": result},
                                              elementsfrommatrix=False, fluorates=mcafit._fluoRates,
                                              addinfo=True)
    return result, concentrations


def xrfmc_setup():
    return {"layer": 1, "histories": QUANTIFICATION_HISTORIES, "nmax_interaction": INTERACTIONS,
            "pulse_width": PULSE_WIDTH, "source_sample_distance": SOURCE_SAMPLE,
            "slit_distance": SLIT_DISTANCE, "slit_width_x": SLIT_WIDTH, "slit_width_y": SLIT_WIDTH,
            "p_polarisation": POLARISATION, "collimator_height": 0.0, "collimator_diameter": 0.0,
            "source_size_x": 0.0, "source_size_y": 0.0, "source_diverg_x": 0.0, "source_diverg_y": 0.0}


def write_fit(result, concentrations):
    saved = ConfigDict.ConfigDict()
    saved["result"] = result
    saved["concentrations"] = concentrations
    saved["xrfmc"] = {"setup": xrfmc_setup()}
    path = os.path.join(FIXTURES, "glass.fit")
    if os.path.exists(path):
        os.remove(path)
    saved.write(path)
    return path


def write_expected(path, counts):
    # Read back with PyMca's own reader: these are the numbers the import
    # must find in the file.
    fitted = ConfigDict.ConfigDict()
    fitted.read(path)
    result = fitted["result"]
    lines = []
    for symbol in sorted(TRACES, key=xraylib.SymbolToAtomicNumber):
        group = result[symbol + " K"]
        k_alpha = 0.0
        for name in ("KL3", "KL2"):
            for peak in (name, name + " Si_KL3esc", name + " Si_KM3esc"):
                if peak in group:
                    k_alpha += float(group[peak]["fitarea"])
        lines.append("k_alpha %d %.12g" % (xraylib.SymbolToAtomicNumber(symbol), k_alpha))
        fraction = float(fitted["concentrations"]["mass fraction"][symbol + " K"])
        lines.append("pymca_fraction %d %.12g" % (xraylib.SymbolToAtomicNumber(symbol), fraction))
        lines.append("known_fraction %d %.12g" % (xraylib.SymbolToAtomicNumber(symbol), TRACES[symbol]))
    best = (0.0, 0.0)
    for parameter in result["parameters"]:
        if not parameter.startswith("Scatter Peak"):
            continue
        group = result[parameter]
        peak = group["peaks"][0] if isinstance(group["peaks"], list) else group["peaks"]
        area = float(group[peak]["fitarea"])
        escapes = group.get("escapepeaks", [])
        for escape in escapes if isinstance(escapes, list) else [escapes]:
            area += float(group[escape + "esc"]["fitarea"])
        if area > best[1]:
            best = (float(group[peak]["energy"]), area)
    lines.append("scatter_energy %.12g" % best[0])
    lines.append("scatter_intensity %.12g" % best[1])
    lines.append("sum_xmin_xmax %.12g" % float(numpy.sum(counts[XMIN:XMAX + 1])))
    fittedpar = result["fittedpar"]
    lines.append("zero %.12g" % float(fittedpar[0]))
    lines.append("gain %.12g" % float(fittedpar[1]))
    lines.append("noise %.12g" % float(fittedpar[2]))
    lines.append("fano %.12g" % float(fittedpar[3]))
    with open(os.path.join(FIXTURES, "glass-expected.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    arguments = sys.argv[1:]
    refit = "--refit" in arguments
    arguments = [a for a in arguments if a != "--refit"]
    if len(arguments) != 1 and not refit:
        sys.exit(__doc__)
    os.makedirs(FIXTURES, exist_ok=True)
    if refit:
        counts = numpy.loadtxt(os.path.join(FIXTURES, "measured.csv"), delimiter=",")[:, 2]
    else:
        with tempfile.TemporaryDirectory() as workdir:
            counts = simulate(os.path.abspath(arguments[0]), workdir)
    result, concentrations = fit(counts)
    path = write_fit(result, concentrations)
    write_expected(path, counts)


if __name__ == "__main__":
    main()

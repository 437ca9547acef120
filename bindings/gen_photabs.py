#!/usr/bin/python3
"""Writes the generated parts of the photabs Fortran module and of its test.

Run from anywhere:  /usr/bin/python3 bindings/gen_photabs.py [--check]
With --check it writes nothing and fails when a generated file differs from
what it would write (the header changed, or a file was edited by hand).
It reads the numeric routines' signatures from the installed libxrl header
(/usr/include/xraylib/xraylib.h) and writes

  photabs_constants.inc           named constants of the module
  photabs_numeric_public.inc      public statements of the generated wrappers
  photabs_numeric_interfaces.inc  bind(C) interfaces to the library routines
  photabs_numeric_procedures.inc  the wrappers themselves
  tests/numeric_reference.c       the C side of the comparison test
  tests/numeric_dispatch.inc      the Fortran side of the comparison test
  tests/constants_reference.c     the header's values of the constants
  tests/constants_check.inc       their comparison with the module's

The constants are tabled here rather than taken from the header: the
module's values are the historical ones, and Debian's header lacks some names
and has newer physical constants.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
HEADER = '/usr/include/xraylib/xraylib.h'

# --------------------------------------------------------------------------
# Named constants

LINES = """
KL1 KL2 KL3 KM1 KM2 KM3 KM4 KM5 KN1 KN2 KN3 KN4 KN5 KN6 KN7 KO KO1 KO2 KO3
KO4 KO5 KO6 KO7 KP KP1 KP2 KP3 KP4 KP5 L1L2 L1L3 L1M1 L1M2 L1M3 L1M4 L1M5
L1N1 L1N2 L1N3 L1N4 L1N5 L1N6 L1N67 L1N7 L1O1 L1O2 L1O3 L1O4 L1O45 L1O5 L1O6
L1O7 L1P1 L1P2 L1P23 L1P3 L1P4 L1P5 L2L3 L2M1 L2M2 L2M3 L2M4 L2M5 L2N1 L2N2
L2N3 L2N4 L2N5 L2N6 L2N7 L2O1 L2O2 L2O3 L2O4 L2O5 L2O6 L2O7 L2P1 L2P2 L2P23
L2P3 L2P4 L2P5 L2Q1 L3M1 L3M2 L3M3 L3M4 L3M5 L3N1 L3N2 L3N3 L3N4 L3N5 L3N6
L3N7 L3O1 L3O2 L3O3 L3O4 L3O45 L3O5 L3O6 L3O7 L3P1 L3P2 L3P23 L3P3 L3P4 L3P45
L3P5 L3Q1 M1M2 M1M3 M1M4 M1M5 M1N1 M1N2 M1N3 M1N4 M1N5 M1N6 M1N7 M1O1 M1O2
M1O3 M1O4 M1O5 M1O6 M1O7 M1P1 M1P2 M1P3 M1P4 M1P5 M2M3 M2M4 M2M5 M2N1 M2N2
M2N3 M2N4 M2N5 M2N6 M2N7 M2O1 M2O2 M2O3 M2O4 M2O5 M2O6 M2O7 M2P1 M2P2 M2P3
M2P4 M2P5 M3M4 M3M5 M3N1 M3N2 M3N3 M3N4 M3N5 M3N6 M3N7 M3O1 M3O2 M3O3 M3O4
M3O5 M3O6 M3O7 M3P1 M3P2 M3P3 M3P4 M3P5 M3Q1 M4M5 M4N1 M4N2 M4N3 M4N4 M4N5
M4N6 M4N7 M4O1 M4O2 M4O3 M4O4 M4O5 M4O6 M4O7 M4P1 M4P2 M4P3 M4P4 M4P5 M5N1
M5N2 M5N3 M5N4 M5N5 M5N6 M5N7 M5O1 M5O2 M5O3 M5O4 M5O5 M5O6 M5O7 M5P1 M5P2
M5P3 M5P4 M5P5 N1N2 N1N3 N1N4 N1N5 N1N6 N1N7 N1O1 N1O2 N1O3 N1O4 N1O5 N1O6
N1O7 N1P1 N1P2 N1P3 N1P4 N1P5 N2N3 N2N4 N2N5 N2N6 N2N7 N2O1 N2O2 N2O3 N2O4
N2O5 N2O6 N2O7 N2P1 N2P2 N2P3 N2P4 N2P5 N3N4 N3N5 N3N6 N3N7 N3O1 N3O2 N3O3
N3O4 N3O5 N3O6 N3O7 N3P1 N3P2 N3P3 N3P4 N3P5 N4N5 N4N6 N4N7 N4O1 N4O2 N4O3
N4O4 N4O5 N4O6 N4O7 N4P1 N4P2 N4P3 N4P4 N4P5 N5N6 N5N7 N5O1 N5O2 N5O3 N5O4
N5O5 N5O6 N5O7 N5P1 N5P2 N5P3 N5P4 N5P5 N6N7 N6O1 N6O2 N6O3 N6O4 N6O5 N6O6
N6O7 N6P1 N6P2 N6P3 N6P4 N6P5 N7O1 N7O2 N7O3 N7O4 N7O5 N7O6 N7O7 N7P1 N7P2
N7P3 N7P4 N7P5 O1O2 O1O3 O1O4 O1O5 O1O6 O1O7 O1P1 O1P2 O1P3 O1P4 O1P5 O2O3
O2O4 O2O5 O2O6 O2O7 O2P1 O2P2 O2P3 O2P4 O2P5 O3O4 O3O5 O3O6 O3O7 O3P1 O3P2
O3P3 O3P4 O3P5 O4O5 O4O6 O4O7 O4P1 O4P2 O4P3 O4P4 O4P5 O5O6 O5O7 O5P1 O5P2
O5P3 O5P4 O5P5 O6O7 O6P4 O6P5 O7P4 O7P5 P1P2 P1P3 P1P4 P1P5 P2P3 P2P4 P2P5
P3P4 P3P5
""".split()

SIEGBAHN = [
    ('KA3', -1), ('KA2', -2), ('KA1', -3), ('KB3', -5), ('KB1', -6),
    ('KB5', -8), ('KB2', -11), ('KB4', -13), ('LB4', -33), ('LB3', -34),
    ('LB10', -35), ('LB9', -36), ('LG2', -38), ('LG3', -39), ('LG4', -47),
    ('LE', -60), ('LH', -60), ('LB17', -62), ('LB1', -63), ('LG5', -65),
    ('LG1', -68), ('LV', -70), ('LG8', -72), ('LG6', -75), ('LL', -86),
    ('LT', -87), ('LS', -88), ('LA2', -89), ('LA1', -90), ('LB6', -91),
    ('LB15', -94), ('LB2', -95), ('LU', -96), ('LB7', -98), ('LB5', -102),
    ('MG', -165), ('MB', -187), ('MA2', -206), ('MA1', -207),
]

COMPOSITE_LINES = [('KA', 0), ('KB', 1), ('LA', 2), ('LB', 3)]

SHELLS = """K L1 L2 L3 M1 M2 M3 M4 M5 N1 N2 N3 N4 N5 N6 N7 O1 O2 O3 O4 O5 O6 O7
P1 P2 P3 P4 P5 Q1 Q2 Q3""".split()

COSTER_KRONIG = [
    ('F1', 0), ('F12', 1), ('FL12', 1), ('F13', 2), ('FL13', 2),
    ('FLP13', 3), ('FP13', 3), ('F23', 4), ('FL23', 4), ('FM12', 5),
    ('FM13', 6), ('FM14', 7), ('FM15', 8), ('FM23', 9), ('FM24', 10),
    ('FM25', 11), ('FM34', 12), ('FM35', 13), ('FM45', 14),
]

NIST_COMPOUNDS = """
A_150_TISSUE_EQUIVALENT_PLASTIC ACETONE ACETYLENE ADENINE ADIPOSE_TISSUE_ICRP
AIR_DRY_NEAR_SEA_LEVEL ALANINE ALUMINUM_OXIDE AMBER AMMONIA ANILINE ANTHRACENE
B_100_BONE_EQUIVALENT_PLASTIC BAKELITE BARIUM_FLUORIDE BARIUM_SULFATE BENZENE
BERYLLIUM_OXIDE BISMUTH_GERMANIUM_OXIDE BLOOD_ICRP BONE_COMPACT_ICRU
BONE_CORTICAL_ICRP BORON_CARBIDE BORON_OXIDE BRAIN_ICRP BUTANE
N_BUTYL_ALCOHOL C_552_AIR_EQUIVALENT_PLASTIC CADMIUM_TELLURIDE
CADMIUM_TUNGSTATE CALCIUM_CARBONATE CALCIUM_FLUORIDE CALCIUM_OXIDE
CALCIUM_SULFATE CALCIUM_TUNGSTATE CARBON_DIOXIDE CARBON_TETRACHLORIDE
CELLULOSE_ACETATE_CELLOPHANE CELLULOSE_ACETATE_BUTYRATE CELLULOSE_NITRATE
CERIC_SULFATE_DOSIMETER_SOLUTION CESIUM_FLUORIDE CESIUM_IODIDE CHLOROBENZENE
CHLOROFORM CONCRETE_PORTLAND CYCLOHEXANE 12_DDIHLOROBENZENE
DICHLORODIETHYL_ETHER 12_DICHLOROETHANE DIETHYL_ETHER NN_DIMETHYL_FORMAMIDE
DIMETHYL_SULFOXIDE ETHANE ETHYL_ALCOHOL ETHYL_CELLULOSE ETHYLENE EYE_LENS_ICRP
FERRIC_OXIDE FERROBORIDE FERROUS_OXIDE FERROUS_SULFATE_DOSIMETER_SOLUTION
FREON_12 FREON_12B2 FREON_13 FREON_13B1 FREON_13I1 GADOLINIUM_OXYSULFIDE
GALLIUM_ARSENIDE GEL_IN_PHOTOGRAPHIC_EMULSION GLASS_PYREX GLASS_LEAD
GLASS_PLATE GLUCOSE GLUTAMINE GLYCEROL GUANINE GYPSUM_PLASTER_OF_PARIS
N_HEPTANE N_HEXANE KAPTON_POLYIMIDE_FILM LANTHANUM_OXYBROMIDE
LANTHANUM_OXYSULFIDE LEAD_OXIDE LITHIUM_AMIDE LITHIUM_CARBONATE
LITHIUM_FLUORIDE LITHIUM_HYDRIDE LITHIUM_IODIDE LITHIUM_OXIDE
LITHIUM_TETRABORATE LUNG_ICRP M3_WAX MAGNESIUM_CARBONATE MAGNESIUM_FLUORIDE
MAGNESIUM_OXIDE MAGNESIUM_TETRABORATE MERCURIC_IODIDE METHANE METHANOL
MIX_D_WAX MS20_TISSUE_SUBSTITUTE MUSCLE_SKELETAL MUSCLE_STRIATED
MUSCLE_EQUIVALENT_LIQUID_WITH_SUCROSE MUSCLE_EQUIVALENT_LIQUID_WITHOUT_SUCROSE
NAPHTHALENE NITROBENZENE NITROUS_OXIDE NYLON_DU_PONT_ELVAMIDE_8062
NYLON_TYPE_6_AND_TYPE_66 NYLON_TYPE_610 NYLON_TYPE_11_RILSAN OCTANE_LIQUID
PARAFFIN_WAX N_PENTANE PHOTOGRAPHIC_EMULSION
PLASTIC_SCINTILLATOR_VINYLTOLUENE_BASED PLUTONIUM_DIOXIDE POLYACRYLONITRILE
POLYCARBONATE_MAKROLON_LEXAN POLYCHLOROSTYRENE POLYETHYLENE
POLYETHYLENE_TEREPHTHALATE_MYLAR POLYMETHYL_METHACRALATE_LUCITE_PERSPEX
POLYOXYMETHYLENE POLYPROPYLENE POLYSTYRENE POLYTETRAFLUOROETHYLENE_TEFLON
POLYTRIFLUOROCHLOROETHYLENE POLYVINYL_ACETATE POLYVINYL_ALCOHOL
POLYVINYL_BUTYRAL POLYVINYL_CHLORIDE POLYVINYLIDENE_CHLORIDE_SARAN
POLYVINYLIDENE_FLUORIDE POLYVINYL_PYRROLIDONE POTASSIUM_IODIDE
POTASSIUM_OXIDE PROPANE PROPANE_LIQUID N_PROPYL_ALCOHOL PYRIDINE
RUBBER_BUTYL RUBBER_NATURAL RUBBER_NEOPRENE SILICON_DIOXIDE SILVER_BROMIDE
SILVER_CHLORIDE SILVER_HALIDES_IN_PHOTOGRAPHIC_EMULSION SILVER_IODIDE
SKIN_ICRP SODIUM_CARBONATE SODIUM_IODIDE SODIUM_MONOXIDE SODIUM_NITRATE
STILBENE SUCROSE TERPHENYL TESTES_ICRP TETRACHLOROETHYLENE THALLIUM_CHLORIDE
TISSUE_SOFT_ICRP TISSUE_SOFT_ICRU_FOUR_COMPONENT
TISSUE_EQUIVALENT_GAS_METHANE_BASED TISSUE_EQUIVALENT_GAS_PROPANE_BASED
TITANIUM_DIOXIDE TOLUENE TRICHLOROETHYLENE TRIETHYL_PHOSPHATE
TUNGSTEN_HEXAFLUORIDE URANIUM_DICARBIDE URANIUM_MONOCARBIDE URANIUM_OXIDE
UREA VALINE VITON_FLUOROELASTOMER WATER_LIQUID WATER_VAPOR XYLENE
""".split()

RADIONUCLIDES = '55FE 57CO 109CD 125I 137CS 133BA 153GD 238PU 241AM 244CM'.split()

STRING_LENGTHS = [('NIST_LIST_STRING_LENGTH', 100),
                  ('RADIO_NUCLIDE_STRING_LENGTH', 10)]

# Single-precision values widened to double, as programs built against the
# historical library have always seen them.
PHYSICAL = [
    ('AVOGNUM', '0.6022141575813293'),
    ('KEV2ANGST', '12.398418426513672'),
    ('MEC2', '510.9989013671875'),
    ('R_E', '2.817940337386418e-15'),
    ('RE2', '0.07940787822008133'),
]

AUGER_VACANCIES = 8          # K .. M4
LAST_FIRST_SHELL = 'M5'


def auger_names():
    names = []
    last_first = SHELLS.index(LAST_FIRST_SHELL)
    for v in range(AUGER_VACANCIES):
        for a in range(v + 1, last_first + 1):
            for b in range(v + 1, len(SHELLS)):
                names.append(f'{SHELLS[v]}_{SHELLS[a]}{SHELLS[b]}_AUGER')
    return names


def integer_constants():
    """(family, [(name, value)]) in the module's order."""
    fams = []
    fams.append(('X-ray lines of two shells',
                 [(f'{n}_LINE', -(i + 1)) for i, n in enumerate(LINES)]))
    fams.append(('Siegbahn names of lines',
                 [(f'{n}_LINE', v) for n, v in SIEGBAHN]))
    fams.append(('Composite lines',
                 [(f'{n}_LINE', v) for n, v in COMPOSITE_LINES]))
    fams.append(('Shells', [(f'{n}_SHELL', i) for i, n in enumerate(SHELLS)]))
    fams.append(('Coster-Kronig transitions',
                 [(f'{n}_TRANS', v) for n, v in COSTER_KRONIG]))
    fams.append(('Auger transitions',
                 [(n, i) for i, n in enumerate(auger_names())]))
    fams.append(('NIST compounds, indices into the NIST list',
                 [(f'NIST_COMPOUND_{n}', i) for i, n in enumerate(NIST_COMPOUNDS)]))
    fams.append(('Radionuclides, indices into the radionuclide list',
                 [(f'RADIO_NUCLIDE_{n}', i) for i, n in enumerate(RADIONUCLIDES)]))
    fams.append(('Lengths of the names in the two lists', STRING_LENGTHS))
    return fams


def check_constants(fams):
    expected = {'X-ray lines of two shells': 383, 'Siegbahn names of lines': 39,
                'Shells': 31, 'Coster-Kronig transitions': 19,
                'Auger transitions': 996}
    for fam, items in fams:
        if fam in expected and len(items) != expected[fam]:
            sys.exit(f'{fam}: {len(items)} names, expected {expected[fam]}')
    names = [n for _, items in fams for n, _ in items] + [n for n, _ in PHYSICAL]
    if len(set(n.upper() for n in names)) != len(names):
        sys.exit('duplicate constant names')
    aug = auger_names()
    assert aug[239] == 'K_M5Q3_AUGER' and aug[240] == 'L1_L2L2_AUGER'
    assert aug[-1] == 'M4_M5Q3_AUGER'
    assert len(NIST_COMPOUNDS) == 180 and NIST_COMPOUNDS[177] == 'WATER_LIQUID'
    return len(names)


def write_constants(path):
    fams = integer_constants()
    total = check_constants(fams)
    out = ['! Generated by gen_photabs.py: do not edit.',
           f'! {total} named constants.']
    for fam, items in fams:
        out.append('')
        out.append(f'! {fam}')
        for name, value in items:
            out.append(f'integer(c_int), parameter, public :: {name} = {value}')
    out.append('')
    out.append('! Physical constants')
    for name, value in PHYSICAL:
        out.append(f'real(c_double), parameter, public :: {name} = {value}_c_double')
    write(path, out)


# --------------------------------------------------------------------------
# Routines

# Exported by libxrl but declared in none of its headers; their signatures
# are those of the library's own Python module.
KISSEL = [
    ('PL1_pure_kissel', 'E'), ('PL1_rad_cascade_kissel', 'E PK'),
    ('PL1_auger_cascade_kissel', 'E PK'), ('PL1_full_cascade_kissel', 'E PK'),
    ('PL2_pure_kissel', 'E PL1'), ('PL2_rad_cascade_kissel', 'E PK PL1'),
    ('PL2_auger_cascade_kissel', 'E PK PL1'),
    ('PL2_full_cascade_kissel', 'E PK PL1'),
    ('PL3_pure_kissel', 'E PL1 PL2'), ('PL3_rad_cascade_kissel', 'E PK PL1 PL2'),
    ('PL3_auger_cascade_kissel', 'E PK PL1 PL2'),
    ('PL3_full_cascade_kissel', 'E PK PL1 PL2'),
    ('PM1_pure_kissel', 'E'), ('PM1_rad_cascade_kissel', 'E PK PL1 PL2 PL3'),
    ('PM1_auger_cascade_kissel', 'E PK PL1 PL2 PL3'),
    ('PM1_full_cascade_kissel', 'E PK PL1 PL2 PL3'),
    ('PM2_pure_kissel', 'E PM1'),
    ('PM2_rad_cascade_kissel', 'E PK PL1 PL2 PL3 PM1'),
    ('PM2_auger_cascade_kissel', 'E PK PL1 PL2 PL3 PM1'),
    ('PM2_full_cascade_kissel', 'E PK PL1 PL2 PL3 PM1'),
    ('PM3_pure_kissel', 'E PM1 PM2'),
    ('PM3_rad_cascade_kissel', 'E PK PL1 PL2 PL3 PM1 PM2'),
    ('PM3_auger_cascade_kissel', 'E PK PL1 PL2 PL3 PM1 PM2'),
    ('PM3_full_cascade_kissel', 'E PK PL1 PL2 PL3 PM1 PM2'),
    ('PM4_pure_kissel', 'E PM1 PM2 PM3'),
    ('PM4_rad_cascade_kissel', 'E PK PL1 PL2 PL3 PM1 PM2 PM3'),
    ('PM4_auger_cascade_kissel', 'E PK PL1 PL2 PL3 PM1 PM2 PM3'),
    ('PM4_full_cascade_kissel', 'E PK PL1 PL2 PL3 PM1 PM2 PM3'),
    ('PM5_pure_kissel', 'E PM1 PM2 PM3 PM4'),
    ('PM5_rad_cascade_kissel', 'E PK PL1 PL2 PL3 PM1 PM2 PM3 PM4'),
    ('PM5_auger_cascade_kissel', 'E PK PL1 PL2 PL3 PM1 PM2 PM3 PM4'),
    ('PM5_full_cascade_kissel', 'E PK PL1 PL2 PL3 PM1 PM2 PM3 PM4'),
]

# Dummy-argument names callers of the string routines use as keywords.
STRING_ARG = {'Refractive_Index_Re': 'compoundstring',
              'Refractive_Index_Im': 'compoundstring'}

# Written by hand in photabs.f90: complex results.
HAND_WRITTEN = {'Refractive_Index', 'XRayInit'}


class Routine:
    def __init__(self, name, args, declared):
        self.name = name
        self.args = args            # [(ctype, name)], ctype in int/double/string
        self.declared = declared    # False: not in any header

    @property
    def has_string(self):
        return any(t == 'string' for t, _ in self.args)


def parse_header():
    text = open(HEADER).read()
    text = re.sub(r'/\*.*?\*/', '', text, flags=re.S)
    routines = []
    for ret, name, args in re.findall(
            r'XRL_EXTERN\s+(\w+)\s+(\w+)\s*\(([^)]*)\)\s*;', text):
        if name in HAND_WRITTEN:
            continue
        if ret != 'double':
            sys.exit(f'{name}: unexpected result type {ret}')
        parts = [a.strip() for a in args.split(',')]
        if parts[-1] != 'xrl_error **error':
            sys.exit(f'{name}: no trailing error argument')
        parsed = []
        for p in parts[:-1]:
            m = re.fullmatch(r'(int|double)\s+(\w+)', p)
            if m:
                parsed.append((m.group(1), m.group(2)))
            elif re.fullmatch(r'const char \w+\[\]', p):
                parsed.append(('string', STRING_ARG.get(name, 'compound')))
            else:
                sys.exit(f'{name}: cannot bind argument "{p}"')
        routines.append(Routine(name, parsed, True))
    for name, dargs in KISSEL:
        routines.append(Routine(name, [('int', 'Z')] +
                                [('double', a) for a in dargs.split()], False))
    return routines


FTYPE = {'int': 'integer(c_int)', 'double': 'real(c_double)'}
CTYPE = {'int': 'int', 'double': 'double'}


def fortran_call(name, items, indent):
    """A continued Fortran line: name(item, item, ...)."""
    lines = []
    cur = f'{name}('
    for i, it in enumerate(items):
        piece = it + (', ' if i + 1 < len(items) else ')')
        if len(indent) + len(cur) + len(piece) > 100:
            lines.append(indent + cur + '&')
            cur = '    '
        cur += piece
    if not items:
        cur += ')'
    lines.append(indent + cur)
    return lines


def write_public(path, routines):
    out = ['! Generated by gen_photabs.py: do not edit.']
    for r in routines:
        out.append(f'public :: {r.name}')
    write(path, out)


def write_interfaces(path, routines):
    out = ['! Generated by gen_photabs.py: do not edit.',
           '! Every libxrl routine takes a trailing xrl_error ** argument.',
           'interface']
    for r in routines:
        dummies = [a for _, a in r.args] + ['error']
        out += fortran_call(f'function xrlc_{r.name}', dummies, '  ')
        out[-1] += ' &'
        out.append(f'      bind(C, name="{r.name}") result(rv)')
        out.append('    import :: c_int, c_double, c_char, c_ptr')
        for t, a in r.args:
            if t == 'string':
                out.append(f'    character(kind=c_char), dimension(*), intent(in) :: {a}')
            else:
                out.append(f'    {FTYPE[t]}, value, intent(in) :: {a}')
        out.append('    type(c_ptr), value, intent(in) :: error')
        out.append('    real(c_double) :: rv')
        out.append(f'  end function xrlc_{r.name}')
    out.append('end interface')
    write(path, out)


def write_procedures(path, routines):
    out = ['! Generated by gen_photabs.py: do not edit.']
    for r in routines:
        dummies = [a for _, a in r.args]
        out.append('')
        out += fortran_call(f'function {r.name}', dummies, '')
        out[-1] += ' result(rv)'
        for t, a in r.args:
            if t == 'string':
                out.append(f'  character(len=*), intent(in) :: {a}')
            else:
                out.append(f'  {FTYPE[t]}, intent(in) :: {a}')
        out.append('  real(c_double) :: rv')
        out.append('  type(c_ptr), target :: error')
        out.append('')
        out.append('  error = c_null_ptr')
        actual = []
        for t, a in r.args:
            if t == 'string':
                actual.append(f'stringF2C({a})')
            else:
                actual.append(a)
        actual.append('c_loc(error)')
        out += fortran_call(f'rv = xrlc_{r.name}', actual, '  ')
        out.append('  call report_error(error)')
        out.append(f'end function {r.name}')
    write(path, out)


# --------------------------------------------------------------------------
# Comparison test: every numeric routine called from Fortran through the
# module and from C directly, with the same arguments.

ARG_FIELDS_INT = ['Z', 'line', 'shell', 'trans', 'auger_trans']
ARG_FIELDS_DOUBLE = ['E', 'E0', 'theta', 'phi', 'q', 'pz', 'density',
                     'PK', 'PL1', 'PL2', 'PL3', 'PM1', 'PM2', 'PM3', 'PM4']


def numeric(routines):
    return routines


def c_actual(t, a):
    return 'compound' if t == 'string' else f'a->{a}'


def f_actual(t, a):
    return 'compound' if t == 'string' else f'a%{a}'


def write_c_reference(path, routines):
    out = ['/* Generated by bindings/gen_photabs.py: do not edit. */',
           '/* Calls libxrl directly, for comparison with the Fortran module. */',
           '#include <string.h>',
           '#include <xraylib/xraylib.h>',
           '',
           '/* Same layout as the Fortran type numeric_args. */',
           'typedef struct {']
    out += [f'  int {f};' for f in ARG_FIELDS_INT]
    out += [f'  double {f};' for f in ARG_FIELDS_DOUBLE]
    out += ['} numeric_args;', '']
    for r in routines:
        if not r.declared:
            params = ', '.join(f'{CTYPE[t]} {a}' for t, a in r.args)
            out.append(f'double {r.name}({params}, xrl_error **error);')
    out += ['',
            '/* Returns 0 and sets *value, or returns 1 for an unknown name. */',
            'int ref_numeric(const char *name, const numeric_args *a, const char *compound,',
            '                double *value)',
            '{']
    for r in numeric(routines):
        call = ', '.join(c_actual(t, x) for t, x in r.args)
        out.append(f'  if (strcmp(name, "{r.name}") == 0) {{ *value = {r.name}({call}, NULL); return 0; }}')
    out += ['  return 1;', '}']
    write(path, out)


def write_fortran_dispatch(path, routines):
    nums = numeric(routines)
    longest = max(len(r.name) for r in nums)
    out = ['! Generated by gen_photabs.py: do not edit.',
           '! Included into the test program: the numeric routines by name.',
           '',
           '! Same layout as numeric_args in numeric_reference.c.',
           'type, bind(C) :: numeric_args']
    out += [f'  integer(c_int) :: {f} = 0' for f in ARG_FIELDS_INT]
    out += [f'  real(c_double) :: {f} = 0' for f in ARG_FIELDS_DOUBLE]
    out += ['end type numeric_args',
           '',
           f'integer, parameter :: numeric_count = {len(nums)}',
           f'character(len={longest}), parameter :: numeric_names(numeric_count) = '
           f'[character(len={longest}) :: &']
    for i, r in enumerate(nums):
        sep = ', &' if i + 1 < len(nums) else ' ]'
        out.append(f'  "{r.name}"{sep}')
    out += ['',
            'contains',
            '',
            'function module_numeric(name, a, compound) result(rv)',
            '  character(len=*), intent(in) :: name',
            '  character(len=*), intent(in) :: compound',
            '  type(numeric_args), intent(in) :: a',
            '  real(c_double) :: rv',
            '',
            '  select case (trim(name))']
    for r in nums:
        out.append(f'  case ("{r.name}")')
        out += fortran_call(f'rv = {r.name}', [f_actual(t, x) for t, x in r.args], '    ')
    out += ['  case default',
            '    rv = -huge(rv)',
            '  end select',
            'end function module_numeric']
    write(path, out)


def header_macros():
    names = set()
    folder = os.path.dirname(HEADER)
    for f in os.listdir(folder):
        if f.endswith('.h'):
            for line in open(os.path.join(folder, f)):
                m = re.match(r'\s*#define\s+(\w+)\s+\S', line)
                if m:
                    names.add(m.group(1))
    return names


def write_constant_checks(c_path, f_path):
    """Integer constants that Debian's header also defines, compared by value."""
    known = header_macros()
    items = [n for _, fam in integer_constants() for n, _ in fam if n in known]
    c = ['/* Generated by bindings/gen_photabs.py: do not edit. */',
         '/* The header\'s values of the module\'s integer constants. */',
         '#include <string.h>',
         '#include <xraylib/xraylib.h>',
         '',
         'int ref_constant(const char *name, int *value)',
         '{']
    for n in items:
        c.append(f'  if (strcmp(name, "{n}") == 0) {{ *value = {n}; return 1; }}')
    c += ['  return 0;', '}']
    write(c_path, c)
    f = ['! Generated by gen_photabs.py: do not edit.',
         '! Included into the test program: every integer constant that the',
         '! libxrl header also defines.',
         'subroutine check_constants_against_header()']
    for n in items:
        f.append(f'  call compare_constant("{n}", {n})')
    f.append('end subroutine check_constants_against_header')
    write(f_path, f)


CHECK_ONLY = '--check' in sys.argv[1:]
STALE = []


def write(path, lines):
    text = '\n'.join(lines) + '\n'
    if CHECK_ONLY:
        try:
            current = open(path).read()
        except OSError:
            current = None
        if current != text:
            STALE.append(os.path.relpath(path, HERE))
        return
    with open(path, 'w') as f:
        f.write(text)


def main():
    routines = parse_header()
    write_constants(os.path.join(HERE, 'photabs_constants.inc'))
    write_public(os.path.join(HERE, 'photabs_numeric_public.inc'), routines)
    write_interfaces(os.path.join(HERE, 'photabs_numeric_interfaces.inc'), routines)
    write_procedures(os.path.join(HERE, 'photabs_numeric_procedures.inc'), routines)
    write_c_reference(os.path.join(HERE, 'tests', 'numeric_reference.c'), routines)
    write_fortran_dispatch(os.path.join(HERE, 'tests', 'numeric_dispatch.inc'), routines)
    write_constant_checks(os.path.join(HERE, 'tests', 'constants_reference.c'),
                          os.path.join(HERE, 'tests', 'constants_check.inc'))
    if STALE:
        sys.exit('out of date, run gen_photabs.py: ' + ', '.join(STALE))


if __name__ == '__main__':
    main()

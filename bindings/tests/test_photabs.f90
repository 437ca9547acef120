! The photabs module against libxrl called directly from C: every routine
! must hand the library's own values through unchanged, and every record
! must come back complete and go back without leaks (valgrind run).
module photabs_checks
  use, intrinsic :: iso_c_binding
  use photabs
  implicit none

  integer :: passed = 0
  integer :: failed = 0

  include 'numeric_dispatch.inc'

  include 'constants_check.inc'

  subroutine check(ok, what)
    logical, intent(in) :: ok
    character(len=*), intent(in) :: what

    if (ok) then
      passed = passed + 1
    else
      failed = failed + 1
      write (*, '(A,A)') 'FAILED: ', what
    end if
  end subroutine check

  function c_string(s) result(cs)
    character(len=*), intent(in) :: s
    character(kind=c_char), dimension(len(s) + 1) :: cs
    integer :: i

    do i = 1, len(s)
      cs(i) = s(i:i)
    end do
    cs(len(s) + 1) = c_null_char
  end function c_string

  function f_string(cs) result(s)
    character(kind=c_char), dimension(:), intent(in) :: cs
    character(len=size(cs)) :: s
    integer :: i

    s = ' '
    do i = 1, size(cs)
      if (cs(i) == c_null_char) exit
      s(i:i) = cs(i)
    end do
  end function f_string

  function itoa(i) result(s)
    integer, intent(in) :: i
    character(len=:), allocatable :: s
    character(len=16) :: buffer

    write (buffer, '(I0)') i
    s = trim(buffer)
  end function itoa

  subroutine compare_constant(name, value)
    character(len=*), intent(in) :: name
    integer(c_int), intent(in) :: value
    interface
      function ref_constant(name, value) bind(C) result(found)
        import :: c_char, c_int
        character(kind=c_char), dimension(*), intent(in) :: name
        integer(c_int), intent(out) :: value
        integer(c_int) :: found
      end function ref_constant
    end interface
    integer(c_int) :: expected

    expected = -huge(expected)
    call check(ref_constant(c_string(name), expected) == 1 .and. expected == value, &
               'constant '//name//' = '//itoa(value)//', header '//itoa(expected))
  end subroutine compare_constant

end module photabs_checks

module photabs_references
  use, intrinsic :: iso_c_binding
  use photabs_checks, only: numeric_args
  implicit none

  interface
    function ref_numeric(name, a, compound, value) bind(C) result(unknown)
      import :: c_char, c_double, c_int, numeric_args
      character(kind=c_char), dimension(*), intent(in) :: name
      type(numeric_args), intent(in) :: a
      character(kind=c_char), dimension(*), intent(in) :: compound
      real(c_double), intent(out) :: value
      integer(c_int) :: unknown
    end function ref_numeric

    function ref_symbol(Z, out, out_len) bind(C) result(found)
      import :: c_char, c_int
      integer(c_int), value :: Z
      character(kind=c_char), dimension(*), intent(out) :: out
      integer(c_int), value :: out_len
      integer(c_int) :: found
    end function ref_symbol

    function ref_symbol_to_z(symbol) bind(C) result(Z)
      import :: c_char, c_int
      character(kind=c_char), dimension(*), intent(in) :: symbol
      integer(c_int) :: Z
    end function ref_symbol_to_z

    function ref_compound(formula, cap, n, n_atoms_all, elements, fractions) &
        bind(C) result(found)
      import :: c_char, c_int, c_double
      character(kind=c_char), dimension(*), intent(in) :: formula
      integer(c_int), value :: cap
      integer(c_int), intent(out) :: n
      real(c_double), intent(out) :: n_atoms_all
      integer(c_int), dimension(*), intent(out) :: elements
      real(c_double), dimension(*), intent(out) :: fractions
      integer(c_int) :: found
    end function ref_compound

    function ref_nist_by_index(index, cap, name, name_len, n, elements, fractions, &
        density) bind(C) result(found)
      import :: c_char, c_int, c_double
      integer(c_int), value :: index, cap
      character(kind=c_char), dimension(*), intent(out) :: name
      integer(c_int), value :: name_len
      integer(c_int), intent(out) :: n
      integer(c_int), dimension(*), intent(out) :: elements
      real(c_double), dimension(*), intent(out) :: fractions
      real(c_double), intent(out) :: density
      integer(c_int) :: found
    end function ref_nist_by_index

    function ref_nist_by_name(compound, cap, name, name_len, n, elements, fractions, &
        density) bind(C) result(found)
      import :: c_char, c_int, c_double
      character(kind=c_char), dimension(*), intent(in) :: compound
      integer(c_int), value :: cap
      character(kind=c_char), dimension(*), intent(out) :: name
      integer(c_int), value :: name_len
      integer(c_int), intent(out) :: n
      integer(c_int), dimension(*), intent(out) :: elements
      real(c_double), dimension(*), intent(out) :: fractions
      real(c_double), intent(out) :: density
      integer(c_int) :: found
    end function ref_nist_by_name

    function ref_nist_list(index, name, name_len) bind(C) result(count)
      import :: c_char, c_int
      integer(c_int), value :: index
      character(kind=c_char), dimension(*), intent(out) :: name
      integer(c_int), value :: name_len
      integer(c_int) :: count
    end function ref_nist_list

    function ref_radionuclide_list(index, name, name_len) bind(C) result(count)
      import :: c_char, c_int
      integer(c_int), value :: index
      character(kind=c_char), dimension(*), intent(out) :: name
      integer(c_int), value :: name_len
      integer(c_int) :: count
    end function ref_radionuclide_list

    function ref_radionuclide_by_index(index, cap, name, name_len, numbers, lines, &
        xray_intensities, gamma_energies, gamma_intensities) bind(C) result(found)
      import :: c_char, c_int, c_double
      integer(c_int), value :: index, cap
      character(kind=c_char), dimension(*), intent(out) :: name
      integer(c_int), value :: name_len
      integer(c_int), dimension(6), intent(out) :: numbers
      integer(c_int), dimension(*), intent(out) :: lines
      real(c_double), dimension(*), intent(out) :: xray_intensities
      real(c_double), dimension(*), intent(out) :: gamma_energies, gamma_intensities
      integer(c_int) :: found
    end function ref_radionuclide_by_index

    function ref_radionuclide_by_name(nuclide, cap, name, name_len, numbers, lines, &
        xray_intensities, gamma_energies, gamma_intensities) bind(C) result(found)
      import :: c_char, c_int, c_double
      character(kind=c_char), dimension(*), intent(in) :: nuclide
      integer(c_int), value :: cap
      character(kind=c_char), dimension(*), intent(out) :: name
      integer(c_int), value :: name_len
      integer(c_int), dimension(6), intent(out) :: numbers
      integer(c_int), dimension(*), intent(out) :: lines
      real(c_double), dimension(*), intent(out) :: xray_intensities
      real(c_double), dimension(*), intent(out) :: gamma_energies, gamma_intensities
      integer(c_int) :: found
    end function ref_radionuclide_by_name

    function ref_crystal(material, cap, lattice, n_atom, atoms) bind(C) result(found)
      import :: c_char, c_int, c_double
      character(kind=c_char), dimension(*), intent(in) :: material
      integer(c_int), value :: cap
      real(c_double), dimension(7), intent(out) :: lattice
      integer(c_int), intent(out) :: n_atom
      real(c_double), dimension(*), intent(out) :: atoms
      integer(c_int) :: found
    end function ref_crystal

    function ref_crystal_routines(material, energy, h, k, l, debye_factor, rel_angle, &
        f0_flag, f_prime_flag, f_prime2_flag, results) bind(C) result(found)
      import :: c_char, c_int, c_double
      character(kind=c_char), dimension(*), intent(in) :: material
      real(c_double), value :: energy
      integer(c_int), value :: h, k, l
      real(c_double), value :: debye_factor, rel_angle
      integer(c_int), value :: f0_flag, f_prime_flag, f_prime2_flag
      real(c_double), dimension(8), intent(out) :: results
      integer(c_int) :: found
    end function ref_crystal_routines

    subroutine ref_refractive_index(compound, energy, density, re, im) bind(C)
      import :: c_char, c_double
      character(kind=c_char), dimension(*), intent(in) :: compound
      real(c_double), value :: energy, density
      real(c_double), intent(out) :: re, im
    end subroutine ref_refractive_index

    function ref_atomic_factors(Z, energy, q, debye_factor, f0, f_primep, f_prime2) &
        bind(C) result(rv)
      import :: c_int, c_double
      integer(c_int), value :: Z
      real(c_double), value :: energy, q, debye_factor
      real(c_double), intent(out) :: f0, f_primep, f_prime2
      integer(c_int) :: rv
    end function ref_atomic_factors
  end interface
end module photabs_references

program test_photabs
  use, intrinsic :: iso_c_binding
  use photabs
  use photabs_checks
  use photabs_references
  implicit none

  integer, parameter :: cap = 256

  call test_constants()
  call test_numeric_routines()
  call test_symbols()
  call test_compound_parser()
  call test_nist_compounds()
  call test_radionuclides()
  call test_crystals()
  call test_user_crystals()
  call test_refractive_index()
  call test_atomic_factors()

  write (*, '(I0,A,I0,A)') passed, ' passed, ', failed, ' failed'
  if (failed > 0) stop 1

contains

  subroutine test_constants()
    call check_constants_against_header()
    ! Names Debian's header lacks, and values the module keeps from the
    ! single-precision constants of the historical library.
    call check(F1_TRANS == 0 .and. F12_TRANS == 1 .and. F13_TRANS == 2 .and. &
               FP13_TRANS == 3 .and. F23_TRANS == 4, 'Coster-Kronig names')
    call check(FL12_TRANS == F12_TRANS .and. FLP13_TRANS == FP13_TRANS .and. &
               FL23_TRANS == F23_TRANS, 'Coster-Kronig aliases')
    call check(NIST_LIST_STRING_LENGTH == 100 .and. RADIO_NUCLIDE_STRING_LENGTH == 10, &
               'string lengths')
    call check(AVOGNUM == real(0.602214150_c_float, c_double), 'AVOGNUM')
    call check(MEC2 == real(510.998910_c_float, c_double), 'MEC2')
    call check(KEV2ANGST == 12.398418426513672_c_double, 'KEV2ANGST')
    call check(R_E == real(2.8179403267e-15_c_float, c_double), 'R_E')
    call check(RE2 == real(0.079407877_c_float, c_double), 'RE2')
    call check(abs(RE2 - (R_E * 1e14_c_double)**2) < 1e-7_c_double, &
               'RE2 is R_E squared in barn')
    call check(P3P5_LINE == -383 .and. M4_M5Q3_AUGER == 995 .and. &
               NIST_COMPOUND_XYLENE == 179 .and. RADIO_NUCLIDE_244CM == 9, 'last values')
  end subroutine test_constants

  ! Each routine with three argument sets: light element and K shell, lead
  ! and its L3 shell, uranium and its M5 shell.
  subroutine test_numeric_routines()
    type(numeric_args), dimension(3) :: sets
    character(len=20), dimension(3) :: compounds
    real(c_double) :: expected, got
    integer :: i, s
    logical :: nonzero

    sets(1) = numeric_args(Z=26, line=KL3_LINE, shell=K_SHELL, trans=FL12_TRANS, &
                           auger_trans=K_L2L3_AUGER, E=20, E0=20, theta=0.7_c_double, &
                           phi=0.3_c_double, q=0.5_c_double, pz=0.4_c_double, &
                           density=7.87_c_double, PK=0.2_c_double, PL1=0.1_c_double, &
                           PL2=0.1_c_double, PL3=0.1_c_double, PM1=0.05_c_double, &
                           PM2=0.05_c_double, PM3=0.05_c_double, PM4=0.05_c_double)
    sets(2) = sets(1)
    sets(2)%Z = 82
    sets(2)%line = LA1_LINE
    sets(2)%shell = L3_SHELL
    sets(2)%trans = FL23_TRANS
    sets(2)%auger_trans = L3_M4M5_AUGER
    sets(2)%E = 40
    sets(2)%theta = 2.1_c_double
    sets(3) = sets(2)
    sets(3)%Z = 92
    sets(3)%line = MA1_LINE
    sets(3)%shell = M5_SHELL
    sets(3)%trans = FM45_TRANS
    sets(3)%auger_trans = M4_M5N6_AUGER
    sets(3)%E = 120
    compounds = [character(len=20) :: 'H2O', 'Water, Liquid', 'Pb(NO3)2']

    do i = 1, numeric_count
      nonzero = .false.
      do s = 1, size(sets)
        call check(ref_numeric(c_string(trim(numeric_names(i))), sets(s), &
                               c_string(trim(compounds(s))), expected) == 0, &
                   'reference knows '//trim(numeric_names(i)))
        got = module_numeric(numeric_names(i), sets(s), trim(compounds(s)))
        call check(got == expected, trim(numeric_names(i))//' argument set '//itoa(s))
        nonzero = nonzero .or. expected /= 0
      end do
      ! A routine that is 0 everywhere would compare equal however it is bound.
      call check(nonzero, trim(numeric_names(i))//' is not 0 for every argument set')
    end do

    ! Errors from the library are reported and freed; the result is the
    ! library's own.
    call check(LineEnergy(0, KL3_LINE) == 0, 'LineEnergy of Z = 0')
    call check(CS_Total_CP('Xx', 20.0_c_double) == 0, 'CS_Total_CP of an unknown element')
  end subroutine test_numeric_routines

  subroutine test_symbols()
    character(kind=c_char), dimension(8) :: buffer
    character(len=3) :: symbol
    integer(c_int) :: Z

    do Z = 1, 107
      call check(ref_symbol(Z, buffer, size(buffer)) == 1, 'reference symbol of '//itoa(Z))
      symbol = AtomicNumberToSymbol(Z)
      call check(symbol == f_string(buffer), 'AtomicNumberToSymbol('//itoa(Z)//')')
      call check(SymbolToAtomicNumber(trim(symbol)) == Z, 'SymbolToAtomicNumber '//symbol)
      call check(SymbolToAtomicNumber(trim(symbol)//'    ') == Z, &
                 'SymbolToAtomicNumber drops trailing blanks of '//symbol)
    end do
    call check(ref_symbol_to_z(c_string('Fe')) == SymbolToAtomicNumber('Fe'), 'Fe')
    call check(AtomicNumberToSymbol(0) == '   ', 'AtomicNumberToSymbol(0) is blank')
    call check(AtomicNumberToSymbol(500) == '   ', 'AtomicNumberToSymbol(500) is blank')
    call check(SymbolToAtomicNumber('Qq') == ref_symbol_to_z(c_string('Qq')), &
               'unknown symbol')
  end subroutine test_symbols

  ! reference: the text libxrl is expected to see, when not formula itself.
  subroutine compare_compound(formula, what, reference)
    character(len=*), intent(in) :: formula, what
    character(len=*), intent(in), optional :: reference
    type(compounddata), pointer :: cd
    integer(c_int) :: n, elements(cap)
    real(c_double) :: n_atoms_all, fractions(cap)
    integer(c_int) :: found

    if (present(reference)) then
      found = ref_compound(c_string(reference), cap, n, n_atoms_all, elements, fractions)
    else
      found = ref_compound(c_string(trim(formula)), cap, n, n_atoms_all, elements, fractions)
    end if
    cd => CompoundParser(formula)
    call check(associated(cd) .eqv. found == 1, what//': parsed as by libxrl')
    if (.not. associated(cd) .or. found /= 1) then
      if (associated(cd)) call FreeCompoundData(cd)
      return
    end if
    call check(cd%nElements == n .and. cd%nAtomsAll == n_atoms_all, what//': counts')
    call check(size(cd%Elements) == n .and. size(cd%massFractions) == n .and. &
               lbound(cd%Elements, 1) == 1, what//': array bounds')
    call check(all(cd%Elements == elements(1:n)), what//': elements')
    call check(all(cd%massFractions == fractions(1:n)), what//': mass fractions')
    call check(abs(sum(cd%massFractions) - 1) < 1e-12_c_double, &
               what//': mass fractions sum to 1')
    call FreeCompoundData(cd)
    call check(.not. associated(cd), what//': released')
  end subroutine compare_compound

  function libxrl_parses(formula) result(ok)
    character(len=*), intent(in) :: formula
    logical :: ok
    integer(c_int) :: n, elements(cap)
    real(c_double) :: n_atoms_all, fractions(cap)

    ok = ref_compound(c_string(formula), cap, n, n_atoms_all, elements, fractions) == 1
  end function libxrl_parses

  subroutine test_compound_parser()
    character(len=511) :: padded
    character(len=20), dimension(7) :: formulas
    type(compounddata), pointer :: cd
    integer :: i

    formulas = [character(len=20) :: 'H2O', 'Ca5(PO4)3F', 'SiO2', 'Fe2O3', &
                'C6H12O6', 'Pb(NO3)2', 'CuSO4(H2O)5']
    do i = 1, size(formulas)
      call compare_compound(trim(formulas(i)), trim(formulas(i)))
    end do
    call compare_compound('H2O)', 'unbalanced brackets')
    call compare_compound('Xx2O', 'unknown element')
    cd => CompoundParser('H2O)')
    call check(.not. associated(cd), 'invalid formula: not associated')

    ! A NUL inside the string is a blank to the library, so the text after
    ! it is not lost.
    call compare_compound('H2'//c_null_char//'O', 'embedded NUL', 'H2 O')
    call check(libxrl_parses('H2') .neqv. libxrl_parses('H2 O'), &
               'the embedded NUL case tells a blank from a cut string')

    ! 511 characters are the longest string accepted.
    padded = 'SiO2'
    call compare_compound(padded, '511 characters')
  end subroutine test_compound_parser

  subroutine test_nist_compounds()
    character(len=NIST_LIST_STRING_LENGTH), dimension(:), allocatable :: list
    character(kind=c_char), dimension(NIST_LIST_STRING_LENGTH + 1) :: name
    type(compounddatanist), pointer :: cdn
    integer(c_int) :: count, i, n, elements(cap), found
    real(c_double) :: fractions(cap), density

    count = ref_nist_list(-1, name, size(name))
    list = GetCompoundDataNISTList()
    call check(size(list) == count .and. lbound(list, 1) == 1, 'NIST list length')
    call check(count == NIST_COMPOUND_XYLENE + 1, 'NIST list matches the constants')
    do i = 1, min(count, size(list))
      count = ref_nist_list(i - 1, name, size(name))
      call check(list(i) == f_string(name), 'NIST list name '//itoa(i))
    end do
    call check(list(NIST_COMPOUND_WATER_LIQUID + 1) == 'Water, Liquid', 'water index')

    do i = 0, size(list) - 1
      found = ref_nist_by_index(i, cap, name, size(name), n, elements, fractions, density)
      cdn => GetCompoundDataNISTByIndex(i)
      call check(associated(cdn) .and. found == 1, 'NIST compound '//itoa(i))
      if (.not. associated(cdn)) cycle
      call check(cdn%name == f_string(name) .and. cdn%nElements == n .and. &
                 cdn%density == density, 'NIST compound '//itoa(i)//' scalars')
      call check(all(cdn%Elements == elements(1:n)) .and. &
                 all(cdn%massFractions == fractions(1:n)), &
                 'NIST compound '//itoa(i)//' arrays')
      call FreeCompoundDataNIST(cdn)
      call check(.not. associated(cdn), 'NIST compound released')
    end do
    cdn => GetCompoundDataNISTByIndex(int(size(list), c_int))
    call check(.not. associated(cdn), 'NIST index past the list')
    cdn => GetCompoundDataNISTByIndex(-1)
    call check(.not. associated(cdn), 'NIST index -1')

    found = ref_nist_by_name(c_string('Water, Liquid'), cap, name, size(name), n, &
                             elements, fractions, density)
    cdn => GetCompoundDataNISTByName('Water, Liquid')
    call check(associated(cdn), 'NIST compound by name')
    if (associated(cdn)) then
      call check(cdn%name == 'Water, Liquid' .and. len(cdn%name) == 100, &
                 'by-name record keeps the caller''s text')
      call check(cdn%nElements == n .and. all(cdn%Elements == elements(1:n)) .and. &
                 all(cdn%massFractions == fractions(1:n)) .and. cdn%density == density, &
                 'NIST compound by name values')
      call FreeCompoundDataNIST(cdn)
    end if
    cdn => GetCompoundDataNISTByName('Unobtainium, Liquid')
    call check(.not. associated(cdn), 'unknown NIST name')
  end subroutine test_nist_compounds

  subroutine compare_radionuclide(rnd, index, nuclide, what)
    type(radionuclidedata), pointer, intent(inout) :: rnd
    integer(c_int), intent(in) :: index
    character(len=*), intent(in) :: nuclide, what
    character(kind=c_char), dimension(RADIO_NUCLIDE_STRING_LENGTH + 1) :: name
    integer(c_int) :: numbers(6), lines(cap), found
    real(c_double) :: xray_intensities(cap), gamma_energies(cap), gamma_intensities(cap)
    integer :: nx, ng

    if (len(nuclide) > 0) then
      found = ref_radionuclide_by_name(c_string(nuclide), cap, name, size(name), &
                numbers, lines, xray_intensities, gamma_energies, gamma_intensities)
    else
      found = ref_radionuclide_by_index(index, cap, name, size(name), numbers, lines, &
                xray_intensities, gamma_energies, gamma_intensities)
    end if
    call check(associated(rnd) .and. found == 1, what//': found')
    if (.not. associated(rnd)) return
    if (len(nuclide) > 0) then
      call check(rnd%name == nuclide, what//': caller''s name')
    else
      call check(rnd%name == f_string(name), what//': library''s name')
    end if
    call check(rnd%Z == numbers(1) .and. rnd%A == numbers(2) .and. &
               rnd%N == numbers(3) .and. rnd%Z_xray == numbers(4) .and. &
               rnd%nXrays == numbers(5) .and. rnd%nGammas == numbers(6), what//': counts')
    nx = rnd%nXrays
    ng = rnd%nGammas
    call check(size(rnd%XrayLines) == nx .and. size(rnd%XrayIntensities) == nx .and. &
               size(rnd%GammaEnergies) == ng .and. size(rnd%GammaIntensities) == ng, &
               what//': array sizes')
    call check(all(rnd%XrayLines == lines(1:nx)) .and. &
               all(rnd%XrayIntensities == xray_intensities(1:nx)), what//': X-rays')
    call check(all(rnd%GammaEnergies == gamma_energies(1:ng)) .and. &
               all(rnd%GammaIntensities == gamma_intensities(1:ng)), what//': gammas')
    call FreeRadioNuclideData(rnd)
    call check(.not. associated(rnd), what//': released')
  end subroutine compare_radionuclide

  subroutine test_radionuclides()
    character(len=RADIO_NUCLIDE_STRING_LENGTH), dimension(:), allocatable :: list
    character(kind=c_char), dimension(RADIO_NUCLIDE_STRING_LENGTH + 1) :: name
    type(radionuclidedata), pointer :: rnd
    integer(c_int) :: count, i

    count = ref_radionuclide_list(-1, name, size(name))
    list = GetRadioNuclideDataList()
    call check(size(list) == count .and. count == RADIO_NUCLIDE_244CM + 1, &
               'radionuclide list length')
    do i = 1, min(count, size(list))
      count = ref_radionuclide_list(i - 1, name, size(name))
      call check(list(i) == f_string(name), 'radionuclide list name '//itoa(i))
    end do
    call check(list(RADIO_NUCLIDE_55FE + 1) == '55Fe' .and. &
               list(RADIO_NUCLIDE_241AM + 1) == '241Am', 'radionuclide constants')

    do i = 0, size(list) - 1
      rnd => GetRadioNuclideDataByIndex(i)
      call compare_radionuclide(rnd, i, '', 'radionuclide '//itoa(i))
    end do
    rnd => GetRadioNuclideDataByName('109Cd')
    call compare_radionuclide(rnd, 0, '109Cd', 'radionuclide 109Cd by name')
    rnd => GetRadioNuclideDataByIndex(10)
    call check(.not. associated(rnd), 'radionuclide index 10')
    rnd => GetRadioNuclideDataByIndex(-1)
    call check(.not. associated(rnd), 'radionuclide index -1')
    rnd => GetRadioNuclideDataByName('999Xx')
    call check(.not. associated(rnd), 'unknown radionuclide')
  end subroutine test_radionuclides

  subroutine test_crystals()
    character(len=12), dimension(4) :: materials
    type(crystal_struct), pointer :: cs
    real(c_double) :: lattice(7), atoms(5 * cap), results(8)
    integer(c_int) :: n_atom, found
    complex(c_double_complex) :: f
    integer :: i, j
    real(c_double), parameter :: energy = 10, debye = 1, rel_angle = 1.01_c_double

    materials = [character(len=12) :: 'Si', 'Diamond', 'LiF', 'Ge']
    do i = 1, size(materials)
      found = ref_crystal(c_string(trim(materials(i))), cap, lattice, n_atom, atoms)
      cs => Crystal_GetCrystal(trim(materials(i)))
      call check(associated(cs) .and. found == 1, 'crystal '//trim(materials(i)))
      if (.not. associated(cs)) cycle
      call check(cs%name == materials(i), 'crystal name is the caller''s')
      call check(all([cs%a, cs%b, cs%c, cs%alpha, cs%beta, cs%gamma, cs%volume] == &
                     lattice), 'crystal '//trim(materials(i))//' lattice')
      call check(cs%n_atom == n_atom .and. size(cs%atom) == n_atom, 'crystal atoms')
      do j = 1, min(n_atom, cap)
        call check(cs%atom(j)%Zatom == nint(atoms(5 * j - 4)) .and. &
                   cs%atom(j)%fraction == atoms(5 * j - 3) .and. &
                   cs%atom(j)%x == atoms(5 * j - 2) .and. &
                   cs%atom(j)%y == atoms(5 * j - 1) .and. &
                   cs%atom(j)%z == atoms(5 * j), 'crystal atom '//itoa(j))
      end do

      found = ref_crystal_routines(c_string(trim(materials(i))), energy, 1, 1, 1, debye, &
                                   rel_angle, 2, 0, 2, results)
      call check(Crystal_dSpacing(cs, 1, 1, 1) == results(1), 'Crystal_dSpacing')
      call check(Crystal_UnitCellVolume(cs) == results(2), 'Crystal_UnitCellVolume')
      call check(Bragg_angle(cs, energy, 1, 1, 1) == results(3), 'Bragg_angle')
      call check(Q_scattering_amplitude(cs, energy, 1, 1, 1, rel_angle) == results(4), &
                 'Q_scattering_amplitude')
      f = Crystal_F_H_StructureFactor(cs, energy, 1, 1, 1, debye, rel_angle)
      call check(real(f) == results(5) .and. aimag(f) == results(6), &
                 'Crystal_F_H_StructureFactor')
      call check(results(5) /= 0, 'structure factor of '//trim(materials(i))//' is not 0')
      f = Crystal_F_H_StructureFactor_Partial(cs, energy, 1, 1, 1, debye, rel_angle, &
                                              2, 0, 2)
      call check(real(f) == results(7) .and. aimag(f) == results(8), &
                 'Crystal_F_H_StructureFactor_Partial')
      call check(results(7) /= 0 .and. results(7) /= results(5), &
                 'partial structure factor without f'' differs from the full one')
      ! Bragg's law with the library's own d spacing.
      call check(abs(sin(results(3)) - KEV2ANGST / energy / (2 * results(1))) < 1e-4, &
                 'Bragg angle obeys Bragg''s law')
      call Crystal_Free(cs)
      call check(.not. associated(cs), 'crystal released')
    end do
    cs => Crystal_GetCrystal('Unobtainium')
    call check(.not. associated(cs), 'unknown crystal')
  end subroutine test_crystals

  ! A crystal built by the caller, and an array of the caller's own.
  subroutine test_user_crystals()
    type(crystal_struct) :: cubic
    type(crystal_struct), pointer :: si, found
    type(crystal_array), pointer :: c_array
    real(c_double), parameter :: a = 5.43_c_double
    integer :: i

    cubic%name = 'Cubic'
    cubic%a = a
    cubic%b = a
    cubic%c = a
    cubic%alpha = 90
    cubic%beta = 90
    cubic%gamma = 90
    cubic%volume = a**3
    cubic%n_atom = 2
    allocate (cubic%atom(2))
    cubic%atom(1) = crystal_atom(14, 1, 0, 0, 0)
    cubic%atom(2) = crystal_atom(14, 1, 0.25_c_double, 0.25_c_double, 0.25_c_double)
    call check(abs(Crystal_UnitCellVolume(cubic) - a**3) < 1e-9_c_double, &
               'volume of a cubic cell')
    call check(abs(Crystal_dSpacing(cubic, 1, 1, 1) - a / sqrt(3.0_c_double)) < 1e-9_c_double, &
               'd spacing of a cubic cell')

    c_array => Crystal_ArrayInit(0)
    call check(associated(c_array), 'Crystal_ArrayInit')
    if (.not. associated(c_array)) return
    call check(Crystal_AddCrystal(cubic, c_array) == 1, 'Crystal_AddCrystal to own array')
    call check(c_array%n_crystal == 1, 'own array holds the crystal')
    call check(Crystal_AddCrystal(cubic, c_array) == 0, 'a crystal is added only once')
    si => Crystal_GetCrystal('Si')
    si%name = 'Si-copy'
    call check(Crystal_AddCrystal(si, c_array) == 1 .and. c_array%n_crystal == 2, &
               'a library crystal under a new name')
    call Crystal_Free(si)

    found => Crystal_GetCrystal('Cubic', c_array)
    call check(associated(found), 'Crystal_GetCrystal from own array')
    if (associated(found)) then
      call check(found%n_atom == 2 .and. found%atom(2)%x == 0.25_c_double .and. &
                 found%a == a, 'crystal from own array')
      call Crystal_Free(found)
    end if
    found => Crystal_GetCrystal('Cubic')
    call check(.not. associated(found), 'own array is not the library''s')

    ! More crystals than the array was made for.
    do i = 1, 25
      cubic%name = 'Cubic-'//itoa(i)
      call check(Crystal_AddCrystal(cubic, c_array) == 1, 'add '//trim(cubic%name))
    end do
    call check(c_array%n_crystal == 27 .and. c_array%n_alloc >= 27, 'own array grows')
    found => Crystal_GetCrystal('Cubic-25', c_array)
    call check(associated(found), 'last crystal of a grown array')
    if (associated(found)) call Crystal_Free(found)
    call Crystal_ArrayFree(c_array)
    call check(.not. associated(c_array), 'Crystal_ArrayFree')

    ! Without an array the crystal joins the library's own.
    cubic%name = 'Cubic-library'
    call check(Crystal_AddCrystal(cubic) == 1, 'Crystal_AddCrystal to the library''s array')
    found => Crystal_GetCrystal('Cubic-library')
    call check(associated(found), 'the library finds the added crystal')
    if (associated(found)) then
      call check(abs(Crystal_dSpacing(found, 1, 1, 1) - a / sqrt(3.0_c_double)) < 1e-9_c_double, &
                 'added crystal keeps its lattice')
      call Crystal_Free(found)
    end if
    deallocate (cubic%atom)
  end subroutine test_user_crystals

  subroutine test_refractive_index()
    character(len=24), dimension(3) :: compounds
    real(c_double), dimension(3) :: densities, energies
    complex(c_double_complex) :: n
    real(c_double) :: re, im
    integer :: i

    compounds = [character(len=24) :: 'H2O', 'Pb', 'Kapton Polyimide Film']
    densities = [1.0_c_double, 11.35_c_double, 1.42_c_double]
    energies = [8.0_c_double, 30.0_c_double, 17.4_c_double]
    do i = 1, size(compounds)
      call ref_refractive_index(c_string(trim(compounds(i))), energies(i), &
                                densities(i), re, im)
      n = Refractive_Index(trim(compounds(i)), energies(i), densities(i))
      call check(real(n) == re .and. aimag(n) == im, 'Refractive_Index '//trim(compounds(i)))
      call check(Refractive_Index_Re(trim(compounds(i)), energies(i), densities(i)) == re &
                 .and. Refractive_Index_Im(trim(compounds(i)), energies(i), densities(i)) &
                 == im, 'Refractive_Index parts '//trim(compounds(i)))
      ! X-rays see a real part just below 1 and a small positive absorption.
      call check(re < 1 .and. re > 0.999_c_double .and. im > 0, &
                 'refractive index of '//trim(compounds(i))//' is physical')
    end do
  end subroutine test_refractive_index

  subroutine test_atomic_factors()
    real(c_double) :: f0, fp, fpp, r0, rp, rpp
    integer(c_int) :: rv, expected

    expected = ref_atomic_factors(29, 8.0_c_double, 0.2_c_double, 1.0_c_double, r0, rp, rpp)
    rv = Atomic_Factors(29, 8.0_c_double, 0.2_c_double, 1.0_c_double, f0, fp, fpp)
    call check(rv == expected .and. f0 == r0 .and. fp == rp .and. fpp == rpp, &
               'Atomic_Factors')
    call check(f0 > 0 .and. f0 < 29, 'form factor of Cu below Z')
  end subroutine test_atomic_factors

end program test_photabs

! Fortran 2003 bindings of the atomic-data library libxrl.
!
! Numbers pass through unchanged. Strings are handed to the library as
! NUL-terminated copies. Records the library returns become derived types
! whose array components point straight into the library's arrays; the caller
! gives a record back through its release procedure, which frees those arrays.
!
! libxrl reports failures through a trailing xrl_error argument; the wrappers
! write the library's message on standard error, as the library itself did
! before that argument existed, and return the library's result unchanged.
module photabs
  use, intrinsic :: iso_c_binding
  use, intrinsic :: iso_fortran_env, only: error_unit
  implicit none
  private

  include 'photabs_constants.inc'

  ! Longest string handed to the library, NUL included.
  integer, parameter :: max_string_length = 512
  integer, parameter :: crystal_name_length = 40

  ! ------------------------------------------------------------------------
  ! Records seen by callers

  type, public :: radionuclidedata
    character(len=RADIO_NUCLIDE_STRING_LENGTH) :: name
    integer(c_int) :: Z
    integer(c_int) :: A
    integer(c_int) :: N
    integer(c_int) :: Z_xray
    integer(c_int) :: nXrays
    integer(c_int), dimension(:), pointer :: XrayLines => null()
    real(c_double), dimension(:), pointer :: XrayIntensities => null()
    integer(c_int) :: nGammas
    real(c_double), dimension(:), pointer :: GammaEnergies => null()
    real(c_double), dimension(:), pointer :: GammaIntensities => null()
  end type radionuclidedata

  type, public :: compounddatanist
    character(len=NIST_LIST_STRING_LENGTH) :: name
    integer(c_int) :: nElements
    integer(c_int), dimension(:), pointer :: Elements => null()
    real(c_double), dimension(:), pointer :: massFractions => null()
    real(c_double) :: density
  end type compounddatanist

  type, public :: compounddata
    integer(c_int) :: nElements
    real(c_double) :: nAtomsAll
    integer(c_int), dimension(:), pointer :: Elements => null()
    real(c_double), dimension(:), pointer :: massFractions => null()
  end type compounddata

  type, public, bind(C) :: crystal_atom
    integer(c_int) :: Zatom
    real(c_double) :: fraction
    real(c_double) :: x
    real(c_double) :: y
    real(c_double) :: z
  end type crystal_atom

  type, public :: crystal_struct
    character(len=crystal_name_length) :: name
    real(c_double) :: a
    real(c_double) :: b
    real(c_double) :: c
    real(c_double) :: alpha
    real(c_double) :: beta
    real(c_double) :: gamma
    real(c_double) :: volume
    integer(c_int) :: n_atom
    type(crystal_atom), dimension(:), pointer :: atom => null()
  end type crystal_struct

  ! Laid out like the library's Crystal_Array, so that its address goes to
  ! the library unchanged. Arrays from Crystal_ArrayInit go back through
  ! Crystal_ArrayFree.
  type, public, bind(C) :: crystal_array
    integer(c_int) :: n_crystal = 0
    integer(c_int) :: n_alloc = 0
    type(c_ptr) :: crystal = c_null_ptr
  end type crystal_array

  ! ------------------------------------------------------------------------
  ! The library's own records

  type, bind(C) :: radionuclidedata_c
    type(c_ptr) :: name
    integer(c_int) :: Z
    integer(c_int) :: A
    integer(c_int) :: N
    integer(c_int) :: Z_xray
    integer(c_int) :: nXrays
    type(c_ptr) :: XrayLines
    type(c_ptr) :: XrayIntensities
    integer(c_int) :: nGammas
    type(c_ptr) :: GammaEnergies
    type(c_ptr) :: GammaIntensities
  end type radionuclidedata_c

  type, bind(C) :: compounddatanist_c
    type(c_ptr) :: name
    integer(c_int) :: nElements
    type(c_ptr) :: Elements
    type(c_ptr) :: massFractions
    real(c_double) :: density
  end type compounddatanist_c

  ! libxrl 4 appends the atom counts and the molar mass; the atom counts
  ! are not part of the caller's record and are released at once.
  type, bind(C) :: compounddata_c
    integer(c_int) :: nElements
    real(c_double) :: nAtomsAll
    type(c_ptr) :: Elements
    type(c_ptr) :: massFractions
    type(c_ptr) :: nAtoms
    real(c_double) :: molarMass
  end type compounddata_c

  type, bind(C) :: crystal_struct_c
    type(c_ptr) :: name
    real(c_double) :: a
    real(c_double) :: b
    real(c_double) :: c
    real(c_double) :: alpha
    real(c_double) :: beta
    real(c_double) :: gamma
    real(c_double) :: volume
    integer(c_int) :: n_atom
    type(c_ptr) :: atom
  end type crystal_struct_c

  type, bind(C) :: phtcomplex_c
    real(c_double) :: re
    real(c_double) :: im
  end type phtcomplex_c

  type, bind(C) :: xrl_error_c
    integer(c_int) :: code
    type(c_ptr) :: message
  end type xrl_error_c

  ! Targets of the array components of records whose library array is
  ! empty: callers can always take size() of an array component.
  integer(c_int), dimension(0), target, save :: no_integers
  real(c_double), dimension(0), target, save :: no_reals
  type(crystal_atom), dimension(0), target, save :: no_atoms

  ! ------------------------------------------------------------------------
  ! Procedures

  ! The compound cross sections and the refractive index parts come with
  ! the generated wrappers.
  public :: Refractive_Index
  public :: Crystal_GetCrystal, Crystal_AddCrystal, Crystal_dSpacing
  public :: Crystal_UnitCellVolume, Crystal_F_H_StructureFactor
  public :: Crystal_F_H_StructureFactor_Partial, Q_scattering_amplitude
  public :: Bragg_angle, Crystal_Free, Crystal_ArrayInit, Crystal_ArrayFree
  public :: Atomic_Factors
  public :: CompoundParser, FreeCompoundData
  public :: GetCompoundDataNISTList, GetCompoundDataNISTByIndex
  public :: GetCompoundDataNISTByName, FreeCompoundDataNIST
  public :: GetRadioNuclideDataList, GetRadioNuclideDataByIndex
  public :: GetRadioNuclideDataByName, FreeRadioNuclideData
  public :: SymbolToAtomicNumber, AtomicNumberToSymbol
  include 'photabs_numeric_public.inc'

  include 'photabs_numeric_interfaces.inc'

  interface
    subroutine phtfree(ptr) bind(C, name="xrlFree")
      import :: c_ptr
      type(c_ptr), value, intent(in) :: ptr
    end subroutine phtfree

    function phtstrlen(s) bind(C, name="strlen") result(n)
      import :: c_ptr, c_size_t
      type(c_ptr), value, intent(in) :: s
      integer(c_size_t) :: n
    end function phtstrlen

    function c_realloc(ptr, size) bind(C, name="realloc") result(rv)
      import :: c_ptr, c_size_t
      type(c_ptr), value, intent(in) :: ptr
      integer(c_size_t), value, intent(in) :: size
      type(c_ptr) :: rv
    end function c_realloc

    subroutine c_exit(status) bind(C, name="exit")
      import :: c_int
      integer(c_int), value, intent(in) :: status
    end subroutine c_exit

    subroutine xrlc_error_free(error) bind(C, name="xrl_error_free")
      import :: c_ptr
      type(c_ptr), value, intent(in) :: error
    end subroutine xrlc_error_free

    function xrlc_Refractive_Index(compound, E, density, error) &
        bind(C, name="Refractive_Index") result(rv)
      import :: c_char, c_double, c_ptr, phtcomplex_c
      character(kind=c_char), dimension(*), intent(in) :: compound
      real(c_double), value, intent(in) :: E, density
      type(c_ptr), value, intent(in) :: error
      type(phtcomplex_c) :: rv
    end function xrlc_Refractive_Index

    function xrlc_Crystal_GetCrystal(material, c_array, error) &
        bind(C, name="Crystal_GetCrystal") result(rv)
      import :: c_char, c_ptr
      character(kind=c_char), dimension(*), intent(in) :: material
      type(c_ptr), value, intent(in) :: c_array, error
      type(c_ptr) :: rv
    end function xrlc_Crystal_GetCrystal

    function xrlc_Crystal_AddCrystal(crystal, c_array, error) &
        bind(C, name="Crystal_AddCrystal") result(rv)
      import :: c_int, c_ptr, crystal_struct_c
      type(crystal_struct_c), intent(in) :: crystal
      type(c_ptr), value, intent(in) :: c_array, error
      integer(c_int) :: rv
    end function xrlc_Crystal_AddCrystal

    function xrlc_Crystal_ArrayInit(n_crystal_alloc, error) &
        bind(C, name="Crystal_ArrayInit") result(rv)
      import :: c_int, c_ptr
      integer(c_int), value, intent(in) :: n_crystal_alloc
      type(c_ptr), value, intent(in) :: error
      type(c_ptr) :: rv
    end function xrlc_Crystal_ArrayInit

    subroutine xrlc_Crystal_ArrayFree(c_array) bind(C, name="Crystal_ArrayFree")
      import :: c_ptr
      type(c_ptr), value, intent(in) :: c_array
    end subroutine xrlc_Crystal_ArrayFree

    function xrlc_Crystal_dSpacing(crystal, i_miller, j_miller, k_miller, error) &
        bind(C, name="Crystal_dSpacing") result(rv)
      import :: c_int, c_double, c_ptr, crystal_struct_c
      type(crystal_struct_c), intent(in) :: crystal
      integer(c_int), value, intent(in) :: i_miller, j_miller, k_miller
      type(c_ptr), value, intent(in) :: error
      real(c_double) :: rv
    end function xrlc_Crystal_dSpacing

    function xrlc_Crystal_UnitCellVolume(crystal, error) &
        bind(C, name="Crystal_UnitCellVolume") result(rv)
      import :: c_double, c_ptr, crystal_struct_c
      type(crystal_struct_c), intent(in) :: crystal
      type(c_ptr), value, intent(in) :: error
      real(c_double) :: rv
    end function xrlc_Crystal_UnitCellVolume

    function xrlc_Bragg_angle(crystal, energy, i_miller, j_miller, k_miller, error) &
        bind(C, name="Bragg_angle") result(rv)
      import :: c_int, c_double, c_ptr, crystal_struct_c
      type(crystal_struct_c), intent(in) :: crystal
      real(c_double), value, intent(in) :: energy
      integer(c_int), value, intent(in) :: i_miller, j_miller, k_miller
      type(c_ptr), value, intent(in) :: error
      real(c_double) :: rv
    end function xrlc_Bragg_angle

    function xrlc_Q_scattering_amplitude(crystal, energy, i_miller, j_miller, &
        k_miller, rel_angle, error) bind(C, name="Q_scattering_amplitude") result(rv)
      import :: c_int, c_double, c_ptr, crystal_struct_c
      type(crystal_struct_c), intent(in) :: crystal
      real(c_double), value, intent(in) :: energy
      integer(c_int), value, intent(in) :: i_miller, j_miller, k_miller
      real(c_double), value, intent(in) :: rel_angle
      type(c_ptr), value, intent(in) :: error
      real(c_double) :: rv
    end function xrlc_Q_scattering_amplitude

    function xrlc_Crystal_F_H_StructureFactor(crystal, energy, i_miller, j_miller, &
        k_miller, debye_factor, rel_angle, error) &
        bind(C, name="Crystal_F_H_StructureFactor") result(rv)
      import :: c_int, c_double, c_ptr, crystal_struct_c, phtcomplex_c
      type(crystal_struct_c), intent(in) :: crystal
      real(c_double), value, intent(in) :: energy
      integer(c_int), value, intent(in) :: i_miller, j_miller, k_miller
      real(c_double), value, intent(in) :: debye_factor, rel_angle
      type(c_ptr), value, intent(in) :: error
      type(phtcomplex_c) :: rv
    end function xrlc_Crystal_F_H_StructureFactor

    function xrlc_Crystal_F_H_StructureFactor_Partial(crystal, energy, i_miller, &
        j_miller, k_miller, debye_factor, rel_angle, f0_flag, f_prime_flag, &
        f_prime2_flag, error) &
        bind(C, name="Crystal_F_H_StructureFactor_Partial") result(rv)
      import :: c_int, c_double, c_ptr, crystal_struct_c, phtcomplex_c
      type(crystal_struct_c), intent(in) :: crystal
      real(c_double), value, intent(in) :: energy
      integer(c_int), value, intent(in) :: i_miller, j_miller, k_miller
      real(c_double), value, intent(in) :: debye_factor, rel_angle
      integer(c_int), value, intent(in) :: f0_flag, f_prime_flag, f_prime2_flag
      type(c_ptr), value, intent(in) :: error
      type(phtcomplex_c) :: rv
    end function xrlc_Crystal_F_H_StructureFactor_Partial

    function xrlc_Atomic_Factors(Z, energy, q, debye_factor, f0, f_primep, &
        f_prime2, error) bind(C, name="Atomic_Factors") result(rv)
      import :: c_int, c_double, c_ptr
      integer(c_int), value, intent(in) :: Z
      real(c_double), value, intent(in) :: energy, q, debye_factor
      real(c_double), intent(out) :: f0, f_primep, f_prime2
      type(c_ptr), value, intent(in) :: error
      integer(c_int) :: rv
    end function xrlc_Atomic_Factors

    function xrlc_CompoundParser(compoundString, error) &
        bind(C, name="CompoundParser") result(rv)
      import :: c_char, c_ptr
      character(kind=c_char), dimension(*), intent(in) :: compoundString
      type(c_ptr), value, intent(in) :: error
      type(c_ptr) :: rv
    end function xrlc_CompoundParser

    function xrlc_GetCompoundDataNISTList(nCompounds, error) &
        bind(C, name="GetCompoundDataNISTList") result(rv)
      import :: c_int, c_ptr
      integer(c_int), intent(out) :: nCompounds
      type(c_ptr), value, intent(in) :: error
      type(c_ptr) :: rv
    end function xrlc_GetCompoundDataNISTList

    function xrlc_GetCompoundDataNISTByIndex(compoundIndex, error) &
        bind(C, name="GetCompoundDataNISTByIndex") result(rv)
      import :: c_int, c_ptr
      integer(c_int), value, intent(in) :: compoundIndex
      type(c_ptr), value, intent(in) :: error
      type(c_ptr) :: rv
    end function xrlc_GetCompoundDataNISTByIndex

    function xrlc_GetCompoundDataNISTByName(compoundString, error) &
        bind(C, name="GetCompoundDataNISTByName") result(rv)
      import :: c_char, c_ptr
      character(kind=c_char), dimension(*), intent(in) :: compoundString
      type(c_ptr), value, intent(in) :: error
      type(c_ptr) :: rv
    end function xrlc_GetCompoundDataNISTByName

    function xrlc_GetRadioNuclideDataList(nRadioNuclides, error) &
        bind(C, name="GetRadioNuclideDataList") result(rv)
      import :: c_int, c_ptr
      integer(c_int), intent(out) :: nRadioNuclides
      type(c_ptr), value, intent(in) :: error
      type(c_ptr) :: rv
    end function xrlc_GetRadioNuclideDataList

    function xrlc_GetRadioNuclideDataByIndex(radioNuclideIndex, error) &
        bind(C, name="GetRadioNuclideDataByIndex") result(rv)
      import :: c_int, c_ptr
      integer(c_int), value, intent(in) :: radioNuclideIndex
      type(c_ptr), value, intent(in) :: error
      type(c_ptr) :: rv
    end function xrlc_GetRadioNuclideDataByIndex

    function xrlc_GetRadioNuclideDataByName(radioNuclideString, error) &
        bind(C, name="GetRadioNuclideDataByName") result(rv)
      import :: c_char, c_ptr
      character(kind=c_char), dimension(*), intent(in) :: radioNuclideString
      type(c_ptr), value, intent(in) :: error
      type(c_ptr) :: rv
    end function xrlc_GetRadioNuclideDataByName

    function xrlc_SymbolToAtomicNumber(symbol, error) &
        bind(C, name="SymbolToAtomicNumber") result(rv)
      import :: c_char, c_int, c_ptr
      character(kind=c_char), dimension(*), intent(in) :: symbol
      type(c_ptr), value, intent(in) :: error
      integer(c_int) :: rv
    end function xrlc_SymbolToAtomicNumber

    function xrlc_AtomicNumberToSymbol(Z, error) &
        bind(C, name="AtomicNumberToSymbol") result(rv)
      import :: c_int, c_ptr
      integer(c_int), value, intent(in) :: Z
      type(c_ptr), value, intent(in) :: error
      type(c_ptr) :: rv
    end function xrlc_AtomicNumberToSymbol
  end interface

contains

  ! ------------------------------------------------------------------------
  ! Strings and errors

  ! The caller's string as a NUL-terminated C string: NUL characters become
  ! blanks (C would cut the string there), trailing blanks are dropped.
  function stringF2C(fstring) result(cstring)
    character(len=*), intent(in) :: fstring
    character(kind=c_char), dimension(:), allocatable :: cstring
    character(len=max_string_length) :: buffer
    integer :: i, n

    if (len(fstring) >= max_string_length) then
      write (error_unit, '(A)') 'Internal error: String too long for stringF2C'
      flush (error_unit)
      call c_exit(1_c_int)
    end if
    buffer = fstring
    do i = 1, len(fstring)
      if (buffer(i:i) == c_null_char) buffer(i:i) = ' '
    end do
    n = len_trim(buffer)
    allocate (cstring(n + 1))
    do i = 1, n
      cstring(i) = buffer(i:i)
    end do
    cstring(n + 1) = c_null_char
  end function stringF2C

  ! A library string copied into a Fortran string of the given length,
  ! blank-padded or cut; a null address gives blanks.
  function stringC2F(cstring, length) result(fstring)
    type(c_ptr), intent(in) :: cstring
    integer, intent(in) :: length
    character(len=length) :: fstring
    character(kind=c_char), dimension(:), pointer :: chars
    integer :: i, n

    fstring = ' '
    if (.not. c_associated(cstring)) return
    n = int(phtstrlen(cstring))
    if (n == 0) return
    call c_f_pointer(cstring, chars, [n])
    do i = 1, min(n, length)
      fstring(i:i) = chars(i)
    end do
  end function stringC2F

  subroutine report_error(error)
    type(c_ptr), intent(inout) :: error
    type(xrl_error_c), pointer :: e
    type(c_ptr) :: message
    integer :: n

    if (.not. c_associated(error)) return
    call c_f_pointer(error, e)
    message = e%message
    if (c_associated(message)) then
      n = int(phtstrlen(message))
      write (error_unit, '(A)') stringC2F(message, n)
    end if
    call xrlc_error_free(error)
    error = c_null_ptr
  end subroutine report_error

  ! ------------------------------------------------------------------------
  ! Library arrays behind array components

  subroutine point_to_integers(address, count, array)
    type(c_ptr), intent(in) :: address
    integer(c_int), intent(in) :: count
    integer(c_int), dimension(:), pointer, intent(out) :: array

    if (count > 0 .and. c_associated(address)) then
      call c_f_pointer(address, array, [count])
    else
      call phtfree(address)
      array => no_integers
    end if
  end subroutine point_to_integers

  subroutine point_to_reals(address, count, array)
    type(c_ptr), intent(in) :: address
    integer(c_int), intent(in) :: count
    real(c_double), dimension(:), pointer, intent(out) :: array

    if (count > 0 .and. c_associated(address)) then
      call c_f_pointer(address, array, [count])
    else
      call phtfree(address)
      array => no_reals
    end if
  end subroutine point_to_reals

  subroutine free_integers(array)
    integer(c_int), dimension(:), pointer, intent(inout) :: array

    if (associated(array)) then
      if (size(array) > 0) call phtfree(c_loc(array(1)))
    end if
    nullify (array)
  end subroutine free_integers

  subroutine free_reals(array)
    real(c_double), dimension(:), pointer, intent(inout) :: array

    if (associated(array)) then
      if (size(array) > 0) call phtfree(c_loc(array(1)))
    end if
    nullify (array)
  end subroutine free_reals

  ! ------------------------------------------------------------------------
  ! Refractive index

  function Refractive_Index(compoundstring, E, density) result(rv)
    character(len=*), intent(in) :: compoundstring
    real(c_double), intent(in) :: E, density
    complex(c_double_complex) :: rv
    type(c_ptr), target :: error
    type(phtcomplex_c) :: z

    error = c_null_ptr
    z = xrlc_Refractive_Index(stringF2C(compoundstring), E, density, c_loc(error))
    call report_error(error)
    rv = cmplx(z%re, z%im, kind=c_double_complex)
  end function Refractive_Index

  ! ------------------------------------------------------------------------
  ! Crystals

  ! The library's view of a caller's crystal. The name copy must outlive
  ! the call, so the caller keeps it.
  subroutine crystal_to_c(crystal, name, crystal_c)
    type(crystal_struct), intent(in) :: crystal
    character(kind=c_char), dimension(:), allocatable, target, intent(out) :: name
    type(crystal_struct_c), intent(out) :: crystal_c

    name = stringF2C(trim(crystal%name))
    crystal_c%name = c_loc(name(1))
    crystal_c%a = crystal%a
    crystal_c%b = crystal%b
    crystal_c%c = crystal%c
    crystal_c%alpha = crystal%alpha
    crystal_c%beta = crystal%beta
    crystal_c%gamma = crystal%gamma
    crystal_c%volume = crystal%volume
    crystal_c%n_atom = crystal%n_atom
    crystal_c%atom = c_null_ptr
    if (associated(crystal%atom)) then
      if (size(crystal%atom) > 0) crystal_c%atom = c_loc(crystal%atom(1))
    end if
  end subroutine crystal_to_c

  function array_address(c_array) result(address)
    type(crystal_array), optional, target, intent(in) :: c_array
    type(c_ptr) :: address

    address = c_null_ptr
    if (present(c_array)) address = c_loc(c_array)
  end function array_address

  ! A new crystal_struct, its atoms in the library's memory; release it with
  ! Crystal_Free. Not associated when the library knows no such crystal.
  function Crystal_GetCrystal(material, c_array) result(crystal)
    character(len=*), intent(in) :: material
    type(crystal_array), optional, target, intent(in) :: c_array
    type(crystal_struct), pointer :: crystal
    type(c_ptr), target :: error
    type(c_ptr) :: address
    type(crystal_struct_c), pointer :: crystal_c

    nullify (crystal)
    error = c_null_ptr
    address = xrlc_Crystal_GetCrystal(stringF2C(material), array_address(c_array), &
                                      c_loc(error))
    call report_error(error)
    if (.not. c_associated(address)) return

    call c_f_pointer(address, crystal_c)
    allocate (crystal)
    crystal%name = material
    crystal%a = crystal_c%a
    crystal%b = crystal_c%b
    crystal%c = crystal_c%c
    crystal%alpha = crystal_c%alpha
    crystal%beta = crystal_c%beta
    crystal%gamma = crystal_c%gamma
    crystal%volume = crystal_c%volume
    crystal%n_atom = crystal_c%n_atom
    if (crystal_c%n_atom > 0 .and. c_associated(crystal_c%atom)) then
      call c_f_pointer(crystal_c%atom, crystal%atom, [crystal_c%n_atom])
    else
      call phtfree(crystal_c%atom)
      crystal%atom => no_atoms
    end if
    ! The library hands out a copy: its name and container are ours to free.
    call phtfree(crystal_c%name)
    call phtfree(address)
  end function Crystal_GetCrystal

  ! Releases a crystal obtained from Crystal_GetCrystal.
  subroutine Crystal_Free(crystal)
    type(crystal_struct), pointer, intent(inout) :: crystal

    if (.not. associated(crystal)) return
    if (associated(crystal%atom)) then
      if (size(crystal%atom) > 0) call phtfree(c_loc(crystal%atom(1)))
    end if
    deallocate (crystal)
    nullify (crystal)
  end subroutine Crystal_Free

  ! Adds a copy of the crystal to the caller's array, or to the library's
  ! own when c_array is absent.
  function Crystal_AddCrystal(crystal, c_array) result(rv)
    type(crystal_struct), intent(in) :: crystal
    type(crystal_array), optional, target, intent(inout) :: c_array
    integer(c_int) :: rv
    type(c_ptr), target :: error
    character(kind=c_char), dimension(:), allocatable, target :: name
    type(crystal_struct_c) :: crystal_c

    error = c_null_ptr
    if (present(c_array)) call make_room(c_array)
    call crystal_to_c(crystal, name, crystal_c)
    rv = xrlc_Crystal_AddCrystal(crystal_c, array_address(c_array), c_loc(error))
    call report_error(error)
  end function Crystal_AddCrystal

  ! libxrl 4 reads the two slots after the last crystal before it adds one,
  ! and crashes when it has to grow the array itself: keep two free slots,
  ! cleared, in every caller's array.
  subroutine make_room(c_array)
    type(crystal_array), intent(inout) :: c_array
    integer(c_int), parameter :: spare = 2, growth = 10
    type(crystal_struct_c), dimension(:), pointer :: slots
    type(crystal_struct_c) :: empty
    type(c_ptr) :: grown
    integer(c_int) :: n_alloc

    empty = crystal_struct_c(c_null_ptr, 0, 0, 0, 0, 0, 0, 0, 0, c_null_ptr)
    if (c_array%n_alloc < c_array%n_crystal + spare) then
      n_alloc = c_array%n_crystal + spare + growth
      grown = c_realloc(c_array%crystal, int(n_alloc, c_size_t) * c_sizeof(empty))
      if (.not. c_associated(grown)) return
      c_array%crystal = grown
      c_array%n_alloc = n_alloc
    end if
    call c_f_pointer(c_array%crystal, slots, [c_array%n_alloc])
    slots(c_array%n_crystal + 1:) = empty
  end subroutine make_room

  ! A new, empty crystal array of the library; release it with
  ! Crystal_ArrayFree.
  function Crystal_ArrayInit(n_crystal_alloc) result(c_array)
    integer(c_int), intent(in) :: n_crystal_alloc
    type(crystal_array), pointer :: c_array
    type(c_ptr), target :: error
    type(c_ptr) :: address

    nullify (c_array)
    error = c_null_ptr
    address = xrlc_Crystal_ArrayInit(n_crystal_alloc, c_loc(error))
    call report_error(error)
    if (c_associated(address)) call c_f_pointer(address, c_array)
  end function Crystal_ArrayInit

  subroutine Crystal_ArrayFree(c_array)
    type(crystal_array), pointer, intent(inout) :: c_array

    if (.not. associated(c_array)) return
    call xrlc_Crystal_ArrayFree(c_loc(c_array))
    nullify (c_array)
  end subroutine Crystal_ArrayFree

  function Crystal_dSpacing(crystal, i_miller, j_miller, k_miller) result(rv)
    type(crystal_struct), intent(in) :: crystal
    integer(c_int), intent(in) :: i_miller, j_miller, k_miller
    real(c_double) :: rv
    type(c_ptr), target :: error
    character(kind=c_char), dimension(:), allocatable, target :: name
    type(crystal_struct_c) :: crystal_c

    error = c_null_ptr
    call crystal_to_c(crystal, name, crystal_c)
    rv = xrlc_Crystal_dSpacing(crystal_c, i_miller, j_miller, k_miller, c_loc(error))
    call report_error(error)
  end function Crystal_dSpacing

  function Crystal_UnitCellVolume(crystal) result(rv)
    type(crystal_struct), intent(in) :: crystal
    real(c_double) :: rv
    type(c_ptr), target :: error
    character(kind=c_char), dimension(:), allocatable, target :: name
    type(crystal_struct_c) :: crystal_c

    error = c_null_ptr
    call crystal_to_c(crystal, name, crystal_c)
    rv = xrlc_Crystal_UnitCellVolume(crystal_c, c_loc(error))
    call report_error(error)
  end function Crystal_UnitCellVolume

  function Bragg_angle(crystal, energy, i_miller, j_miller, k_miller) result(rv)
    type(crystal_struct), intent(in) :: crystal
    real(c_double), intent(in) :: energy
    integer(c_int), intent(in) :: i_miller, j_miller, k_miller
    real(c_double) :: rv
    type(c_ptr), target :: error
    character(kind=c_char), dimension(:), allocatable, target :: name
    type(crystal_struct_c) :: crystal_c

    error = c_null_ptr
    call crystal_to_c(crystal, name, crystal_c)
    rv = xrlc_Bragg_angle(crystal_c, energy, i_miller, j_miller, k_miller, c_loc(error))
    call report_error(error)
  end function Bragg_angle

  function Q_scattering_amplitude(crystal, energy, i_miller, j_miller, k_miller, &
      rel_angle) result(rv)
    type(crystal_struct), intent(in) :: crystal
    real(c_double), intent(in) :: energy
    integer(c_int), intent(in) :: i_miller, j_miller, k_miller
    real(c_double), intent(in) :: rel_angle
    real(c_double) :: rv
    type(c_ptr), target :: error
    character(kind=c_char), dimension(:), allocatable, target :: name
    type(crystal_struct_c) :: crystal_c

    error = c_null_ptr
    call crystal_to_c(crystal, name, crystal_c)
    rv = xrlc_Q_scattering_amplitude(crystal_c, energy, i_miller, j_miller, &
                                     k_miller, rel_angle, c_loc(error))
    call report_error(error)
  end function Q_scattering_amplitude

  function Crystal_F_H_StructureFactor(crystal, energy, i_miller, j_miller, &
      k_miller, debye_factor, rel_angle) result(rv)
    type(crystal_struct), intent(in) :: crystal
    real(c_double), intent(in) :: energy
    integer(c_int), intent(in) :: i_miller, j_miller, k_miller
    real(c_double), intent(in) :: debye_factor, rel_angle
    complex(c_double_complex) :: rv
    type(c_ptr), target :: error
    character(kind=c_char), dimension(:), allocatable, target :: name
    type(crystal_struct_c) :: crystal_c
    type(phtcomplex_c) :: z

    error = c_null_ptr
    call crystal_to_c(crystal, name, crystal_c)
    z = xrlc_Crystal_F_H_StructureFactor(crystal_c, energy, i_miller, j_miller, &
                                         k_miller, debye_factor, rel_angle, c_loc(error))
    call report_error(error)
    rv = cmplx(z%re, z%im, kind=c_double_complex)
  end function Crystal_F_H_StructureFactor

  function Crystal_F_H_StructureFactor_Partial(crystal, energy, i_miller, j_miller, &
      k_miller, debye_factor, rel_angle, f0_flag, f_prime_flag, f_prime2_flag) result(rv)
    type(crystal_struct), intent(in) :: crystal
    real(c_double), intent(in) :: energy
    integer(c_int), intent(in) :: i_miller, j_miller, k_miller
    real(c_double), intent(in) :: debye_factor, rel_angle
    integer(c_int), intent(in) :: f0_flag, f_prime_flag, f_prime2_flag
    complex(c_double_complex) :: rv
    type(c_ptr), target :: error
    character(kind=c_char), dimension(:), allocatable, target :: name
    type(crystal_struct_c) :: crystal_c
    type(phtcomplex_c) :: z

    error = c_null_ptr
    call crystal_to_c(crystal, name, crystal_c)
    z = xrlc_Crystal_F_H_StructureFactor_Partial(crystal_c, energy, i_miller, &
          j_miller, k_miller, debye_factor, rel_angle, f0_flag, f_prime_flag, &
          f_prime2_flag, c_loc(error))
    call report_error(error)
    rv = cmplx(z%re, z%im, kind=c_double_complex)
  end function Crystal_F_H_StructureFactor_Partial

  function Atomic_Factors(Z, energy, q, debye_factor, f0, f_primep, f_prime2) result(rv)
    integer(c_int), intent(in) :: Z
    real(c_double), intent(in) :: energy, q, debye_factor
    real(c_double), intent(out) :: f0, f_primep, f_prime2
    integer(c_int) :: rv
    type(c_ptr), target :: error

    error = c_null_ptr
    rv = xrlc_Atomic_Factors(Z, energy, q, debye_factor, f0, f_primep, f_prime2, &
                             c_loc(error))
    call report_error(error)
  end function Atomic_Factors

  ! ------------------------------------------------------------------------
  ! Compound parser

  function CompoundParser(compoundstring) result(cd)
    character(len=*), intent(in) :: compoundstring
    type(compounddata), pointer :: cd
    type(c_ptr), target :: error
    type(c_ptr) :: address
    type(compounddata_c), pointer :: cd_c

    nullify (cd)
    error = c_null_ptr
    address = xrlc_CompoundParser(stringF2C(compoundstring), c_loc(error))
    call report_error(error)
    if (.not. c_associated(address)) return

    call c_f_pointer(address, cd_c)
    allocate (cd)
    cd%nElements = cd_c%nElements
    cd%nAtomsAll = cd_c%nAtomsAll
    call point_to_integers(cd_c%Elements, cd_c%nElements, cd%Elements)
    call point_to_reals(cd_c%massFractions, cd_c%nElements, cd%massFractions)
    call phtfree(cd_c%nAtoms)
    call phtfree(address)
  end function CompoundParser

  subroutine FreeCompoundData(cd)
    type(compounddata), pointer, intent(inout) :: cd

    if (.not. associated(cd)) return
    call free_integers(cd%Elements)
    call free_reals(cd%massFractions)
    deallocate (cd)
    nullify (cd)
  end subroutine FreeCompoundData

  ! ------------------------------------------------------------------------
  ! NIST compounds

  function GetCompoundDataNISTList() result(list)
    character(len=NIST_LIST_STRING_LENGTH), dimension(:), allocatable :: list
    type(c_ptr), target :: error
    integer(c_int) :: count

    error = c_null_ptr
    count = 0
    call take_name_list(xrlc_GetCompoundDataNISTList(count, c_loc(error)), &
                        count, NIST_LIST_STRING_LENGTH, list)
    call report_error(error)
  end function GetCompoundDataNISTList

  function GetCompoundDataNISTByIndex(index) result(cdn)
    integer(c_int), intent(in) :: index
    type(compounddatanist), pointer :: cdn
    type(c_ptr), target :: error

    error = c_null_ptr
    cdn => take_compound_nist(xrlc_GetCompoundDataNISTByIndex(index, c_loc(error)))
    call report_error(error)
  end function GetCompoundDataNISTByIndex

  function GetCompoundDataNISTByName(compoundstring) result(cdn)
    character(len=*), intent(in) :: compoundstring
    type(compounddatanist), pointer :: cdn
    type(c_ptr), target :: error

    error = c_null_ptr
    cdn => take_compound_nist( &
             xrlc_GetCompoundDataNISTByName(stringF2C(compoundstring), c_loc(error)))
    call report_error(error)
    if (associated(cdn)) cdn%name = compoundstring
  end function GetCompoundDataNISTByName

  function take_compound_nist(address) result(cdn)
    type(c_ptr), intent(in) :: address
    type(compounddatanist), pointer :: cdn
    type(compounddatanist_c), pointer :: cdn_c

    nullify (cdn)
    if (.not. c_associated(address)) return
    call c_f_pointer(address, cdn_c)
    allocate (cdn)
    cdn%name = stringC2F(cdn_c%name, NIST_LIST_STRING_LENGTH)
    cdn%nElements = cdn_c%nElements
    call point_to_integers(cdn_c%Elements, cdn_c%nElements, cdn%Elements)
    call point_to_reals(cdn_c%massFractions, cdn_c%nElements, cdn%massFractions)
    cdn%density = cdn_c%density
    call phtfree(cdn_c%name)
    call phtfree(address)
  end function take_compound_nist

  subroutine FreeCompoundDataNIST(cdn)
    type(compounddatanist), pointer, intent(inout) :: cdn

    if (.not. associated(cdn)) return
    call free_integers(cdn%Elements)
    call free_reals(cdn%massFractions)
    deallocate (cdn)
    nullify (cdn)
  end subroutine FreeCompoundDataNIST

  ! ------------------------------------------------------------------------
  ! Radionuclides

  function GetRadioNuclideDataList() result(list)
    character(len=RADIO_NUCLIDE_STRING_LENGTH), dimension(:), allocatable :: list
    type(c_ptr), target :: error
    integer(c_int) :: count

    error = c_null_ptr
    count = 0
    call take_name_list(xrlc_GetRadioNuclideDataList(count, c_loc(error)), &
                        count, RADIO_NUCLIDE_STRING_LENGTH, list)
    call report_error(error)
  end function GetRadioNuclideDataList

  function GetRadioNuclideDataByIndex(index) result(rnd)
    integer(c_int), intent(in) :: index
    type(radionuclidedata), pointer :: rnd
    type(c_ptr), target :: error

    error = c_null_ptr
    rnd => take_radionuclide(xrlc_GetRadioNuclideDataByIndex(index, c_loc(error)))
    call report_error(error)
  end function GetRadioNuclideDataByIndex

  function GetRadioNuclideDataByName(radionuclidedatastring) result(rnd)
    character(len=*), intent(in) :: radionuclidedatastring
    type(radionuclidedata), pointer :: rnd
    type(c_ptr), target :: error

    error = c_null_ptr
    rnd => take_radionuclide(xrlc_GetRadioNuclideDataByName( &
             stringF2C(radionuclidedatastring), c_loc(error)))
    call report_error(error)
    if (associated(rnd)) rnd%name = radionuclidedatastring
  end function GetRadioNuclideDataByName

  function take_radionuclide(address) result(rnd)
    type(c_ptr), intent(in) :: address
    type(radionuclidedata), pointer :: rnd
    type(radionuclidedata_c), pointer :: rnd_c

    nullify (rnd)
    if (.not. c_associated(address)) return
    call c_f_pointer(address, rnd_c)
    allocate (rnd)
    rnd%name = stringC2F(rnd_c%name, RADIO_NUCLIDE_STRING_LENGTH)
    rnd%Z = rnd_c%Z
    rnd%A = rnd_c%A
    rnd%N = rnd_c%N
    rnd%Z_xray = rnd_c%Z_xray
    rnd%nXrays = rnd_c%nXrays
    call point_to_integers(rnd_c%XrayLines, rnd_c%nXrays, rnd%XrayLines)
    call point_to_reals(rnd_c%XrayIntensities, rnd_c%nXrays, rnd%XrayIntensities)
    rnd%nGammas = rnd_c%nGammas
    call point_to_reals(rnd_c%GammaEnergies, rnd_c%nGammas, rnd%GammaEnergies)
    call point_to_reals(rnd_c%GammaIntensities, rnd_c%nGammas, rnd%GammaIntensities)
    call phtfree(rnd_c%name)
    call phtfree(address)
  end function take_radionuclide

  subroutine FreeRadioNuclideData(cdn)
    type(radionuclidedata), pointer, intent(inout) :: cdn

    if (.not. associated(cdn)) return
    call free_integers(cdn%XrayLines)
    call free_reals(cdn%XrayIntensities)
    call free_reals(cdn%GammaEnergies)
    call free_reals(cdn%GammaIntensities)
    deallocate (cdn)
    nullify (cdn)
  end subroutine FreeRadioNuclideData

  ! ------------------------------------------------------------------------
  ! Name lists and element symbols

  ! Copies the library's NULL-ended list of names and releases it.
  subroutine take_name_list(address, count, length, list)
    type(c_ptr), intent(in) :: address
    integer(c_int), intent(in) :: count
    integer, intent(in) :: length
    character(len=length), dimension(:), allocatable, intent(out) :: list
    type(c_ptr), dimension(:), pointer :: names
    integer :: i

    if (.not. c_associated(address)) then
      allocate (list(0))
      return
    end if
    allocate (list(count))
    call c_f_pointer(address, names, [count])
    do i = 1, count
      list(i) = stringC2F(names(i), length)
      call phtfree(names(i))
    end do
    call phtfree(address)
  end subroutine take_name_list

  function SymbolToAtomicNumber(symbol) result(rv)
    character(len=*), intent(in) :: symbol
    integer(c_int) :: rv
    type(c_ptr), target :: error

    error = c_null_ptr
    rv = xrlc_SymbolToAtomicNumber(stringF2C(symbol), c_loc(error))
    call report_error(error)
  end function SymbolToAtomicNumber

  function AtomicNumberToSymbol(Z) result(symbol)
    integer(c_int), intent(in) :: Z
    character(len=3) :: symbol
    type(c_ptr), target :: error
    type(c_ptr) :: address

    error = c_null_ptr
    address = xrlc_AtomicNumberToSymbol(Z, c_loc(error))
    call report_error(error)
    symbol = stringC2F(address, 3)
    call phtfree(address)
  end function AtomicNumberToSymbol

  include 'photabs_numeric_procedures.inc'

end module photabs

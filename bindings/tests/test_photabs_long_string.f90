! A string of 512 characters is one too long for the module: the program
! must end with status 1 before the library sees it.
program test_photabs_long_string
  use, intrinsic :: iso_c_binding
  use photabs
  implicit none
  character(len=512) :: formula
  type(compounddata), pointer :: cd

  formula = 'H2O'
  cd => CompoundParser(formula)
  ! Not reached.
  write (*, '(A)') 'CompoundParser returned'
  if (associated(cd)) call FreeCompoundData(cd)
end program test_photabs_long_string

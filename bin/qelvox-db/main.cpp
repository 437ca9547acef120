// qelvox-db: writes the physics database, by default "qelvoxdata.h5" in the
// current directory. The only argument, when given, is the path to write;
// it is never taken as an option.

#include "qel_aux.h"
#include "qel_data.h"

int main(int argc, char *argv[]) {
  // On this platform the command line already arrives as the bytes of the
  // file system's names, which HDF5 takes unchanged.
  char default_path[] = "qelvoxdata.h5";
  char *path = argc > 1 ? argv[1] : default_path;
  qel_init_hdf5();
  return qel_db(path) == 1 ? 0 : 1;
}

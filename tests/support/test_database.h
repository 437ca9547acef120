#ifndef QELVOX_TESTS_SUPPORT_TEST_DATABASE_H
#define QELVOX_TESTS_SUPPORT_TEST_DATABASE_H

// The small physics database that the test suite builds once (CTest
// fixture "test_database", test "build_test_database") through the same
// code as qelvox-db, holding only the elements the tests use. A test that
// reads it must carry FIXTURES_REQUIRED test_database, e.g. with
//   set(QEL_GTEST_EXTRA_PROPERTIES FIXTURES_REQUIRED test_database)
// before qel_add_gtest() in its directory's CMakeLists.txt.

#include <array>

// QEL_STAGE_DIR is ${CMAKE_BINARY_DIR}/stage in every test target.
inline const char *qel_test_database_path() { return QEL_STAGE_DIR "/../tests/qelvoxdata-test.h5"; }

// The atomic numbers it holds.
inline constexpr std::array<int, 17> qel_test_database_elements = {1,  4,  6,  7,  8,  13, 14, 20, 22,
                                                                   26, 29, 30, 32, 47, 74, 79, 82};

#endif

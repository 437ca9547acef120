// The group names of the physics database, shared by its builder, its
// reader and programs that read the file themselves.

#include "qel_data.h"

namespace qelvox_aux {

const char *const shell_names[9] = {"K shell",  "L1 shell", "L2 shell", "L3 shell", "M1 shell",
                                    "M2 shell", "M3 shell", "M4 shell", "M5 shell"};

const char *const cascade_group_names[4] = {"No cascade effect", "Non-radiative cascade effect",
                                            "Radiative cascade effect", "Full cascade effect"};

// The atomic number printed with "%2i"; entry 0 is empty.
const char elements[95][3] = {
    "", " 1", " 2", " 3", " 4", " 5", " 6", " 7", " 8", " 9", "10", "11",
    "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23",
    "24", "25", "26", "27", "28", "29", "30", "31", "32", "33", "34", "35",
    "36", "37", "38", "39", "40", "41", "42", "43", "44", "45", "46", "47",
    "48", "49", "50", "51", "52", "53", "54", "55", "56", "57", "58", "59",
    "60", "61", "62", "63", "64", "65", "66", "67", "68", "69", "70", "71",
    "72", "73", "74", "75", "76", "77", "78", "79", "80", "81", "82", "83",
    "84", "85", "86", "87", "88", "89", "90", "91", "92", "93", "94",
};

}  // namespace qelvox_aux

#pragma once
// The major tick step of a plot axis, shared by every plot of the
// graphical program.

// A power of ten that fits 3 to 9 times into xmax - xmin, or a fifth or a
// half of the power of ten that fits once or twice. Ranges below 1e-10,
// infinite or NaN have no such step: they get 1, so that an axis always
// has a usable step and the search always ends.
double get_tickstep(double xmin, double xmax);

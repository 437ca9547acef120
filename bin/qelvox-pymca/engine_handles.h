#pragma once
// Owners of what the engine hands a quantification beyond the programs'
// shared ones: the engine input is rebuilt for every simulation, the
// arrays of a simulation are released before the next.

#include <memory>

#include "qel_data.h"
#include "qel_main.h"
#include "qel_solid_angle.h"
#include "records.h"

namespace qelvox_pymca {

using qel_programs::ConvolutedSpectra;
using qel_programs::EscapeRatioSet;
using qel_programs::InputRecord;
using qel_programs::OutputRecord;
using qel_programs::Releaser;
using qel_programs::EngineArray;
using qel_programs::PhysicsTables;
using qel_programs::SolidAngleGrid;
// The engine's mirror of the input, made anew from every changed input.
using RebuiltEngineInput = qel_programs::EngineInput;

}  // namespace qelvox_pymca

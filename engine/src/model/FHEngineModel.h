// The engine's object model "FHModel": every entity of the engine's records, their attributes,
// relationships and indexes.
#pragma once

#include <memory>

#include "fhapi/FHEntityDescription.h"

// Built once per process and kept for its whole life, so pointers to its descriptions never
// dangle, not even across a store reset. Safe from any thread.
std::shared_ptr<const FHManagedObjectModel> FHEngineModel();

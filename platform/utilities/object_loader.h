// The object loader belongs to the data model, which creates loaders by name.
#pragma once

#include "datamodel/object_loader.h"

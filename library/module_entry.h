// The XPCOM-style module entry's constructor procedure, shared by the 31 wrappers of
// NSGetModule (library/entry.h).
#pragma once

#include "cfx/ccfx.h"

namespace cartovane {

// Creates a component through creator as a constructor procedure: aggregation and a null out
// slot are refused before anything is created; the creator, FinalConstruct and the query each
// record a non-zero result as the last error and raise a failure; the creation reference goes
// on every exit; S_OK also when the query gave another success code. Whatever is raised comes
// back as its HRESULT.
HRESULT CreateThroughCreator(CfxCreator creator, IUnknown* outer, REFIID iid, void** out) noexcept;

}  // namespace cartovane

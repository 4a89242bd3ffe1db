// AssessOptions: the choices of how a material is assessed against a limit set.
#pragma once

namespace velmora {

// How a material is assessed against a limit set: the choices every entry
// point of an assessment takes (one set, many sets, the batch, a cooling
// series, clearance times and the classifications), and that the Python
// functions take by these names.
struct AssessOptions {
    // The material is activated metal: a set's metal limits replace its plain ones.
    bool metal = false;
    // A nuclide the set does not list meets the set's catch-all limit, if it has one.
    bool apply_default_limit = true;
    // A daughter whose parent's "+" or whole-chain limit accounts for it is left out.
    bool exclude_daughters = true;
};

}  // namespace velmora

/*
 * Creates trajectories for importers and names the class type they move.
 */
#include "utilities/import_utilities.h"

#include "datamodel/atomistic.h"

namespace ImportUtilities {

xxTrajectory* CreateDefaultedTrajectory(ISBContainerRoot* containerRoot, xxTreeRoot& tree, const std::string& type,
                                        unsigned classType) {
    return CreateDefaultedTrajectory(containerRoot, tree, type, std::vector<unsigned>{classType});
}

xxTrajectory* CreateDefaultedTrajectory(ISBContainerRoot* containerRoot, xxTreeRoot& tree, const std::string& type,
                                        std::vector<unsigned> classTypes) {
    // A null container root throws before any child is made.
    if (!containerRoot) throw Cfx::CfxResult(E_INVALIDARG, "No container root for the trajectory");
    // Setting the type and class types after creation drops any loader, so the first use makes one
    // for them.
    xxTrajectory& trajectory = tree.CreateChild<xxTrajectory>();
    trajectory.SetName("Trajectory");
    trajectory.SetTrajectoryType(type);
    trajectory.SetClassTypes(std::move(classTypes));
    return &trajectory;
}

// The tree is ignored: every tree gets the matter class type.
unsigned Mattertype(const xxTreeRoot*) { return xxMatter::classType; }

}  // namespace ImportUtilities

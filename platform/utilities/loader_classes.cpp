/*
 * Defines the frame provider's registered class, named "FrameProvider".
 */
#include "utilities/frame_provider.h"

const xxClass xxFrameProvider::Class{"FrameProvider", nullptr, nullptr, nullptr, 0};

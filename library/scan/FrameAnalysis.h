// Frame analysis: the document region of a frame, for the cutting captures.
//
// Not built yet: this is where slot A's frame pipeline calls it.
#pragma once

#include <opencv2/core.hpp>

namespace vimbrel
{

class CCameraSlot;

// 0 when a region was found and stored in the slot; -2 when none was found.
int FindDocumentRegion(CCameraSlot &slot, cv::Mat image);

} // namespace vimbrel

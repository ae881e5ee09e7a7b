// The frame analysis' entry point; the analysis comes later.
#include "FrameAnalysis.h"

namespace vimbrel
{

int FindDocumentRegion(CCameraSlot &, cv::Mat)
{
	return -2;
}

} // namespace vimbrel

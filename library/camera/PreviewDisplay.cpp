// The preview's entry points; the drawing comes with the preview display.
#include "PreviewDisplay.h"

namespace vimbrel
{

void DrawFrame(CCameraSlot &, cv::Mat)
{
}

void CreateDisplaySurfaces(CCameraSlot &)
{
}

void DeleteDisplaySurfaces(CCameraSlot &)
{
}

void PaintWindowGrey(CCameraSlot &)
{
}

} // namespace vimbrel

// The capture layer's record of one camera.
#include "CaptureDevice.h"

namespace vimbrel::capturelayer
{

void CaptureDevice::tearDown()
{
	if (!prepareBegun)
		return;
	// The stream is stopped before anything it writes into can go.
	if (source) {
		source->stop();
		source.reset();
	}
	graphRunning = false;
}

} // namespace vimbrel::capturelayer

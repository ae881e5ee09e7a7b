// The store export that does more than store its value.
#include "DecodePasses.h"
#include "Vimbrel.h"

VIMBREL_API void Dec_SetScanProgress(int progress)
{
	vimbrel::SetScanProgress(progress);
}

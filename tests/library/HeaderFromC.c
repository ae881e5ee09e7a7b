/* A C host of the library: the header must compile as C and name the exports as C names. */
#include "Vimbrel.h"

static void OnDecode(const char *code, int count, int seen)
{
	(void)code;
	(void)count;
	(void)seen;
}

int CallSlotBFromC(void)
{
	int width = -7;
	int height = -7;
	Dec_SetDecodeCallBack(OnDecode);
	Dec_SetDecodeCallBack(0);
	/* A slot that never listed its resolutions has none to give. */
	if (QV_BGetResolution(0, &width, &height) != -1 || width != -7 || height != -7)
		return 1;
	return 0;
}

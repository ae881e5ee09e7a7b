// Placeholder engine: finds nothing until the ZXing-based decoder lands.
#include "Zeda.h"

ZEDA_API int ZediInit(const char *) { return 0; }
ZEDA_API int ZediSetBar(int, int, int) { return 0; }
ZEDA_API int ZediDecodeMultiBar(BarDecodeBlock *) { return 0; }
ZEDA_API int ZediDecodeBar(BarDecodeBlock *) { return 0; }

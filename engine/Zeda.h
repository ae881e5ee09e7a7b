// The decoding engine's interface: request block, result record and its four exports.
#pragma once

#ifdef __cplusplus
#define ZEDA_API extern "C" __attribute__((visibility("default")))
#else
#define ZEDA_API __attribute__((visibility("default")))
#endif

#define ZEDA_MAX_RESULTS 100

// ZediSetBar ids: SetBarParam (parameter a := b) and SetBarEnable (symbology a on when b is 1).
#define ZEDA_SET_BAR_PARAM 0x10001003
#define ZEDA_SET_BAR_ENABLE 0x10001000

// Parameters of SetBarParam. Every parameter is accepted and kept; none changes decoding here:
// ZXing-cpp has no time limit for linear codes, so LinearTimeLimit (ms) is not honoured.
#define ZEDA_PARAM_LINEAR_TIME_LIMIT 5

// Symbology types (BarType); 0 is a region found but not decoded.
#define ZEDA_TYPE_NONE 0
#define ZEDA_TYPE_EAN13 1
#define ZEDA_TYPE_CODE128 5
#define ZEDA_TYPE_CODE39 6
#define ZEDA_TYPE_ITF 7
#define ZEDA_TYPE_CODE93 9
#define ZEDA_TYPE_PDF417 32
#define ZEDA_TYPE_QR 33
#define ZEDA_TYPE_DATAMATRIX 34
#define ZEDA_TYPE_MICROQR 36

typedef struct tagBarResult {
	int centerX;
	int centerY;
	int x0, y0, x1, y1, x2, y2, x3, y3; // corners in order around the symbol
	int length;                         // text bytes
	int type;                           // BarType
	char *text;                         // UTF-8, NUL-terminated, valid until the next decode call
} tagBarResult;

typedef struct BarDecodeBlock {
	int width;
	int height;
	unsigned char *image; // 8-bit grey, rows width bytes apart
	tagBarResult results[ZEDA_MAX_RESULTS];
} BarDecodeBlock;

ZEDA_API int ZediInit(const char *name);
ZEDA_API int ZediSetBar(int id, int a, int b);
// Number of records written into block->results (at most ZEDA_MAX_RESULTS); 0 or less: none.
ZEDA_API int ZediDecodeMultiBar(BarDecodeBlock *block);
// The single best symbol, written as results[0]; 1 when found, else 0.
ZEDA_API int ZediDecodeBar(BarDecodeBlock *block);

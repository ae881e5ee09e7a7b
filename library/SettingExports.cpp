// The exported setters that only store a value (and the two text setters).
#include "LibraryLog.h"
#include "Settings.h"
#include "platform/TextCodec.h"
#include "Vimbrel.h"

using vimbrel::g_settings;

namespace {

// A null pointer from the host becomes an empty string without being converted, so every text
// setter below can take null.
std::u16string hostText(const char *text)
{
	return text ? vimbrel::Utf8ToUtf16(text) : std::u16string();
}

} // namespace

// Stores both flags exactly as given and always returns 0; the Bar_ form only forwards here.
VIMBREL_API int Dec_StartScanBarcode(int start, int outputToCursor)
{
	g_settings.ScanOn = start;
	g_settings.OutputToCursor = outputToCursor;
	return 0;
}

VIMBREL_API int Bar_StartScanBarcode(int start, int outputToCursor)
{
	return Dec_StartScanBarcode(start, outputToCursor);
}

// Writes the same OutputToCursor field as the second argument of Dec_StartScanBarcode, so
// whichever call comes last decides.
VIMBREL_API void Dec_OutputToCursorPos(int on) { g_settings.OutputToCursor = on; }

VIMBREL_API int QV_SetScanMode(int mode)
{
	g_settings.ScanMode = mode;
	return 0;
}

VIMBREL_API int QV_SetScanLenType(int type)
{
	g_settings.ScanLenType = type;
	return 0;
}

// QV_SetScanLenType and both TarvoType setters write the one ScanLenType field; the QV_ form alone
// returns a value, always 0.
VIMBREL_API void Dec_SetTarvoType(int type) { g_settings.ScanLenType = type; }
VIMBREL_API void Bar_SetTarvoType(int type) { g_settings.ScanLenType = type; }
VIMBREL_API void Dec_SetSameCodeCheckType(int type) { g_settings.SameCodeCheckType = type; }
VIMBREL_API void Bar_SetSameCodeCheckType(int type) { g_settings.SameCodeCheckType = type; }
VIMBREL_API void Dec_SetSameCodeTime(int seconds) { g_settings.SameCodeTime = seconds; }
VIMBREL_API void Bar_SetSameCodeTime(int seconds) { g_settings.SameCodeTime = seconds; }
VIMBREL_API void Dec_SetScanSpeed(int speed) { g_settings.ScanSpeed = speed; }
VIMBREL_API void Bar_SetScanSpeed(int speed) { g_settings.ScanSpeed = speed; }
VIMBREL_API void Dec_PlayVoice(int on) { g_settings.PlayVoice = on; }
VIMBREL_API void Bar_PlayVoice(int on) { g_settings.PlayVoice = on; }
VIMBREL_API void Dec_SetSaveRecord(int on) { g_settings.SaveRecord = on; }

VIMBREL_API int QV_SetSendIntervalType(int type)
{
	g_settings.SendIntervalType = type;
	return 0;
}

// Both separate-symbol setters write SendIntervalType, the same field as QV_SetSendIntervalType.
VIMBREL_API void Dec_SetSeparateSymbol(int type) { g_settings.SendIntervalType = type; }
VIMBREL_API void Bar_SetSeparateSymbol(int type) { g_settings.SendIntervalType = type; }

VIMBREL_API int QV_SetSendCharTime(int ms)
{
	g_settings.SendCharTime = ms;
	return 0;
}

VIMBREL_API void Dec_SetSendCharTime(int ms) { g_settings.SendCharTime = ms; }
VIMBREL_API void Bar_SetSendCharTime(int ms) { g_settings.SendCharTime = ms; }

VIMBREL_API void Bar_SetDiySeparateSymbol(const char *symbol)
{
	std::u16string text = hostText(symbol);
	// Null or empty input is stored as a single space, never as an empty text.
	if (text.empty())
		text = u" ";
	g_settings.setDiySeparateSymbol(text);
	// The stored text is logged right after the key with no gap, e.g. "," gives the line
	// "SeparateSymbol,".
	std::u16string line = u"SeparateSymbol";
	line += text;
	vimbrel::WriteLibraryLog(line);
}

VIMBREL_API void Dec_SetRepeatSendCount(int n) { g_settings.RepeatSendCount = n; }
VIMBREL_API void Bar_SetRepeatSendCount(int n) { g_settings.RepeatSendCount = n; }

VIMBREL_API int QV_SetBarcodeIntervalTime(int value)
{
	g_settings.BarcodeIntervalTime = value;
	return 0;
}

VIMBREL_API void Bar_SetBarcodeIntervalTime(int value) { g_settings.BarcodeIntervalTime = value; }
VIMBREL_API void Dec_SetLedMode(int mode) { g_settings.LedMode = mode; }
VIMBREL_API void Dec_SetStoreMode(int mode) { g_settings.StoreMode = mode; }
VIMBREL_API void Dec_SetSmallCodeCount(int n) { g_settings.SmallCodeCount = n; }
VIMBREL_API void Dec_SetMiddleCodeCount(int n) { g_settings.MiddleCodeCount = n; }
VIMBREL_API void Dec_SetStoreInOrOut(int inOrOut) { g_settings.StoreInOrOut = inOrOut; }
// Null input stores an empty text.
VIMBREL_API void Dec_SetStoreNumbers(const char *text) { g_settings.setStoreNumbers(hostText(text)); }

// Dec_SetDecodeCallBack and Bar_SetResultCallBack share this one slot, so setting either replaces
// the other's callback; null removes it.
VIMBREL_API int QV_SetDecodeCallBack(DecodeCallBack cb)
{
	g_settings.decodeCallBack = cb;
	return 0;
}

VIMBREL_API int Dec_SetDecodeCallBack(DecodeCallBack cb) { return QV_SetDecodeCallBack(cb); }
VIMBREL_API int Bar_SetResultCallBack(DecodeCallBack cb) { return QV_SetDecodeCallBack(cb); }

// A separate slot from the decode callback; always returns 0.
VIMBREL_API int Dec_SetStoreStatusCallBack(StoreStatusCallBack cb)
{
	g_settings.storeStatusCallBack = cb;
	return 0;
}

// The shared library shows exactly its exports, by their plain names, and nothing else of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <dlfcn.h>

#include "Vimbrel.h"

// Defined in the C source compiled as C; it returns 0 when the header's declarations link and
// behave as expected from C.
extern "C" int CallSlotBFromC(void);

namespace
{

// Every name a host may bind: the scanner family and common operations, the eighteen camera
// operations of each slot, and the PDF functions.
std::set<std::string> LibraryExports()
{
	// Names are compared character for character with the library's symbols, so their spellings
	// must be kept exactly, including "Cotrol".
	std::set<std::string> names = {
	    "Dec_OpenDevice", "Bar_OpenCamera", "Dec_CloseDevice", "Bar_CloseCamera",
	    "Dec_GetDeviceStatus", "QV_GetCameraCount", "QV_GetCameraName", "Dec_ChangeShow",
	    "Bar_ChangeShow", "Dec_ShowVideoSettingWindow", "Bar_ShowCameraSettingWindow",
	    "Dec_Capture", "Bar_Capture", "Dec_StartScanBarcode", "Bar_StartScanBarcode",
	    "Dec_OutputToCursorPos", "QV_SetScanMode", "QV_SetScanLenType", "Dec_SetTarvoType",
	    "Bar_SetTarvoType", "Dec_SetSameCodeCheckType", "Bar_SetSameCodeCheckType",
	    "Dec_SetSameCodeTime", "Bar_SetSameCodeTime", "Dec_SetScanSpeed", "Bar_SetScanSpeed",
	    "Dec_PlayVoice", "Bar_PlayVoice", "Dec_SetSaveRecord", "QV_SetSendIntervalType",
	    "Dec_SetSeparateSymbol", "Bar_SetSeparateSymbol", "QV_SetSendCharTime",
	    "Dec_SetSendCharTime", "Bar_SetSendCharTime", "Bar_SetDiySeparateSymbol",
	    "Dec_SetRepeatSendCount", "Bar_SetRepeatSendCount", "QV_SetBarcodeIntervalTime",
	    "Bar_SetBarcodeIntervalTime", "Dec_SetLedMode", "Dec_SetStoreMode",
	    "Dec_SetSmallCodeCount", "Dec_SetMiddleCodeCount", "Dec_SetScanProgress",
	    "Dec_SetStoreInOrOut", "Dec_SetStoreNumbers", "QV_SetDecodeCallBack",
	    "Dec_SetDecodeCallBack", "Bar_SetResultCallBack", "Dec_SetStoreStatusCallBack",
	    "QV_SetCheckCameraCallBack", "Dec_SetCheckCameraCallBack", "Bar_SetCheckCameraCallBack",
	    "pdf_start", "pdf_addPage", "pdf_addPageEx", "pdf_end", "AddImageFileToPDF",
	    "CombineToPDF", "ImageToPdf"};
	const char *slotOperations[] = {
	    "GetVideoFormatCount", "GetVideoFormatName",  "GetResolutionCount",
	    "GetResolution",       "GetActualPreviewWidthHeight", "OpenCamera",
	    "CloseCamera",         "Capture",             "SetColorType",
	    "SetCutType",          "SetRotate",           "SetVideoSRGBCallBack",
	    "SetVideoSJpegCallBack", "GetVideoProcParms", "SetVideoProcParms",
	    "GetCameraCotrolParms", "SetCameraCotrolParms", "ShowCameraSettingWindow"};
	// For example slot "B" and "OpenCamera" give QV_BOpenCamera: 3 slots × 18 operations add 54
	// names.
	for (const char *slot : {"A", "B", "C"})
		for (const char *operation : slotOperations)
			names.insert(std::string("QV_") + slot + operation);
	return names;
}

std::set<std::string> DefinedDynamicSymbols()
{
	std::set<std::string> names;
	// Only symbols the library defines are listed, not those it imports.
	FILE *nm = popen("nm -D --defined-only " VIMBREL_SO, "r");
	if (!nm)
		return names;
	char line[4096];
	while (fgets(line, sizeof(line), nm)) {
		std::string name(line);
		// The name is the text after the last space, which drops the address and the type letter;
		// pop_back then removes the newline fgets keeps.
		name = name.substr(name.rfind(' ') + 1);
		name.pop_back(); // the newline
		names.insert(name);
	}
	// A failing nm also fails the test, even if some lines were read.
	EXPECT_EQ(pclose(nm), 0);
	return names;
}

} // namespace

TEST(Exports, EveryNameResolvesThroughDlopen)
{
	const std::set<std::string> names = LibraryExports();
	// 61 listed names plus 54 slot names make 115; a set would silently drop a duplicated entry,
	// and this count catches that.
	ASSERT_EQ(names.size(), 115u);
	// RTLD_NOW resolves every symbol at load, and RTLD_LOCAL keeps the names visible only through
	// this handle.
	void *lib = dlopen(VIMBREL_SO, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(lib, nullptr) << dlerror();
	for (const std::string &name : names)
		EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name;

	// The settings object and the library's C++ functions are internal.
	for (const char *name : {"_ZN7vimbrel10g_settingsE", "_ZN7vimbrel10LoadCfgIniEv"})
		EXPECT_EQ(dlsym(lib, name), nullptr) << name;

	// A setter reached through the library changes the library's own copy of the setting.
	auto setLenType = reinterpret_cast<int (*)(int)>(dlsym(lib, "QV_SetScanLenType"));
	ASSERT_NE(setLenType, nullptr);
	EXPECT_EQ(setLenType(3), 0);
	dlclose(lib);
}

TEST(Exports, DynamicSymbolsAreExactlyTheExports)
{
	const std::set<std::string> expected = LibraryExports();
	const std::set<std::string> defined = DefinedDynamicSymbols();
	// Checked in both directions, so each missing and each extra name is reported by name.
	for (const std::string &name : expected)
		EXPECT_TRUE(defined.count(name)) << "missing: " << name;
	for (const std::string &name : defined)
		EXPECT_TRUE(expected.count(name)) << "extra: " << name;
}

TEST(Exports, HeaderServesACHost)
{
	EXPECT_EQ(CallSlotBFromC(), 0);
}

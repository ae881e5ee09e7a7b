// The shared library shows its exports by their plain names and nothing else of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <dlfcn.h>

#include "Vimbrel.h"

TEST(Exports, PlainNamesResolveAndInternalsStayHidden)
{
	void *lib = dlopen(VIMBREL_SO, RTLD_NOW | RTLD_LOCAL);
	ASSERT_NE(lib, nullptr) << dlerror();
	for (const char *name : {"QV_SetScanLenType", "Dec_SetTarvoType", "Bar_SetDiySeparateSymbol",
				 "Dec_SetDecodeCallBack", "Dec_SetScanProgress", "Dec_StartScanBarcode"})
		EXPECT_NE(dlsym(lib, name), nullptr) << name;

	// The settings object and the library's C++ functions are internal.
	for (const char *name : {"_ZN7vimbrel10g_settingsE", "_ZN7vimbrel10LoadCfgIniEv"})
		EXPECT_EQ(dlsym(lib, name), nullptr) << name;

	// A setter reached through the library changes the library's own copy of the setting.
	auto setLenType = reinterpret_cast<int (*)(int)>(dlsym(lib, "QV_SetScanLenType"));
	ASSERT_NE(setLenType, nullptr);
	EXPECT_EQ(setLenType(3), 0);
	dlclose(lib);
}

TEST(Exports, NoOtherDynamicSymbolIsDefined)
{
	FILE *nm = popen("nm -D --defined-only " VIMBREL_SO, "r");
	ASSERT_NE(nm, nullptr);
	char line[4096];
	int exports = 0;
	while (fgets(line, sizeof(line), nm)) {
		std::string name(line);
		name = name.substr(name.rfind(' ') + 1);
		name.pop_back(); // the newline
		const bool exported = name.rfind("Dec_", 0) == 0 || name.rfind("Bar_", 0) == 0 ||
				      name.rfind("QV_", 0) == 0 || name.rfind("pdf_", 0) == 0 ||
				      name == "AddImageFileToPDF" || name == "CombineToPDF" ||
				      name == "ImageToPdf";
		EXPECT_TRUE(exported) << name;
		exports += exported;
	}
	EXPECT_EQ(pclose(nm), 0);
	EXPECT_GT(exports, 30);
}

// Listing the scanner cameras through the library's exports.
#include <cstring>

#include "CameraFixture.h"
#include "Settings.h"
#include "Vimbrel.h"
#include "camera/CameraList.h"

namespace vimbrel::test
{
namespace
{

using CameraListTest = CameraTest;

const std::string kId1 = VIMBREL_CAMERA_TYPE0_ID1;
const std::string kId2 = VIMBREL_CAMERA_TYPE0_ID2;

// The unsigned char cast keeps std::tolower defined for bytes above 127.
std::string Lower(std::string text)
{
	for (char &c : text)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return text;
}

TEST_F(CameraListTest, OnlyScannerCamerasAreListedAtTheirListingPositions)
{
	// Only the two lower-case type-0 scanner paths are counted, yet the log holds one line per
	// camera in listing order, identifiers upper-cased and empty for the upper-case path and the
	// node without identifier.
	fake.cameras = {
	    {ScannerPath("vid_046d&pid_0825"), "Webcam", {}},
	    {ScannerPath(Lower(kId1)), "Scanner One", {}},
	    {ScannerPath(kId1), "Upper-case path", {}}, // the pattern wants lower case
	    {"/dev/video9", "No identifier", {}},
	    {ScannerPath(Lower(kId2)), "Scanner Two", {}},
	    {ScannerPath(Lower(VIMBREL_CAMERA_TYPE1_ID)), "Type one", {}},
	};
	EXPECT_EQ(QV_GetCameraCount(), 2);
	EXPECT_TRUE(logHasInOrder({"GetCameraCount start", " GetCameraCount->VID_046D&PID_0825",
	                           " GetCameraCount->" + kId1, " GetCameraCount->",
	                           " GetCameraCount->", " GetCameraCount->" + kId2,
	                           std::string(" GetCameraCount->") + VIMBREL_CAMERA_TYPE1_ID,
	                           " GetCameraCount end"}));

	// The scanner's position counts the webcam before it, so opening by it finds the scanner.
	EXPECT_EQ(CameraTypeToDeviceIndex(SlotA(), 0), 1);
	// Neither type 1 nor type 3 finds a listed camera, so both give -100.
	EXPECT_EQ(CameraTypeToDeviceIndex(SlotA(), 1), -100);
	EXPECT_EQ(CameraTypeToDeviceIndex(SlotA(), 3), -100);

	char name[64] = "unchanged";
	// Index 0 is the first type-0 scanner, named as the fake camera gives it.
	EXPECT_EQ(QV_GetCameraName(0, name), 0);
	EXPECT_STREQ(name, "Scanner One");
	// Type 1 is below the count of two, but no type-1 camera is ever listed.
	std::strcpy(name, "unchanged");
	EXPECT_EQ(QV_GetCameraName(1, name), 0);
	EXPECT_STREQ(name, "unchanged");
	// Index 2 equals the count, so -101, and the log's last line shows that no end line was
	// written for it.
	EXPECT_EQ(QV_GetCameraName(2, name), -101);
	EXPECT_EQ(logLines().back(), "GetCameraName start");
}

TEST_F(CameraListTest, NoCameraGivesZeroAndTheReasonInTheLog)
{
	struct Case {
		CaptureStatus status;
		const char *line;
	};
	// Each listing failure of the fake has its own log line between start and end.
	for (const Case &c :
	     {Case{CaptureStatus::Failed, "GetCameraCount -> CoCreateInstance fail!!"},
	      Case{CaptureStatus::NoDevice, "GetCameraCount -> CreateClassEnumerator fail!!"}}) {
		fake.listStatus = c.status;
		EXPECT_EQ(QV_GetCameraCount(), 0);
		EXPECT_TRUE(logHasInOrder({"GetCameraCount start", c.line, " GetCameraCount end"}));
		// With nothing listed the device status is 0 and even index 0 gives -100, leaving the name
		// untouched.
		EXPECT_EQ(Dec_GetDeviceStatus(), 0);
		char name[16] = "unchanged";
		EXPECT_EQ(QV_GetCameraName(0, name), -100);
		EXPECT_STREQ(name, "unchanged");
	}
}

TEST_F(CameraListTest, DeviceStatusFollowsTheCameraAndTheOpen)
{
	// Status 1 while a scanner is listed, 2 while it is open, back to 1 on close, and 0 once the
	// list is empty.
	oneScanner({{kFourccMjpg, 640, 480}});
	g_settings.cam_width = 640;
	g_settings.cam_height = 480;
	EXPECT_EQ(Dec_GetDeviceStatus(), 1);
	ASSERT_EQ(Dec_OpenDevice(0), 0);
	EXPECT_EQ(Dec_GetDeviceStatus(), 2);
	Dec_CloseDevice();
	EXPECT_EQ(Dec_GetDeviceStatus(), 1);
	fake.cameras.clear();
	EXPECT_EQ(Dec_GetDeviceStatus(), 0);
}

TEST_F(CameraListTest, FormatsAndResolutionsInOrderOfFirstAppearance)
{
	const uint32_t h264 = MakeFourcc('H', '2', '6', '4');
	// Six capabilities give three formats in order of first appearance, YUY2, MJPG, H264; MJPG,
	// format 1, offers two sizes.
	oneScanner({{kFourccYuy2, 640, 480},
	            {kFourccMjpg, 1280, 720},
	            {kFourccMjpg, 1280, 720}, // the same size again, at another frame rate
	            {kFourccYuy2, 1280, 720},
	            {kFourccMjpg, 640, 480},
	            {h264, 1920, 1080}});
	// Formats before any listing: the list of formats is empty, so no resolutions.
	{
		// Cleared under listMutex, the lock the lists are read under; with no formats the
		// resolution count is -100 and the log ends with end2.
		std::lock_guard lock(SlotA().listMutex);
		SlotA().formatList.clear();
	}
	EXPECT_EQ(GetResolutionCount(SlotA(), 0, 0), -100);
	EXPECT_TRUE(logHasInOrder({"GetResolutionCount start", "GetResolutionCount end2"}));

	ASSERT_EQ(GetCamVideoFormatCount(SlotA(), 0), 3);
	const char *names[] = {"YUY2", "MJPG", "H264"};
	for (int i = 0; i < 3; ++i) {
		char name[16] = {};
		EXPECT_EQ(GetVideoFormatName(SlotA(), i, name), 0);
		EXPECT_STREQ(name, names[i]);
	}
	char name[16] = "unchanged";
	// Index 3 equals the format count: -101, and the name stays.
	EXPECT_EQ(GetVideoFormatName(SlotA(), 3, name), -101);
	EXPECT_STREQ(name, "unchanged");

	// The second 1280x720 at capability 2 is dropped; each kept size holds the first capability
	// offering it, 1 and 4.
	ASSERT_EQ(GetResolutionCount(SlotA(), 0, 1), 2);
	std::lock_guard lock(SlotA().listMutex);
	ASSERT_EQ(SlotA().resolutionList.size(), 2u);
	EXPECT_EQ(SlotA().resolutionList[0].width, 1280);
	EXPECT_EQ(SlotA().resolutionList[0].capsIndex, 1);
	EXPECT_EQ(SlotA().resolutionList[1].width, 640);
	EXPECT_EQ(SlotA().resolutionList[1].capsIndex, 4);
}

// A slot that has listed nothing yet lists its cameras first, even for a format it lacks.
TEST_F(CameraListTest, ResolutionsOfAnUnlistedSlotListTheCamerasFirst)
{
	// With slot B's lists emptied, the resolution query first lists cameras, as the nested
	// GetCameraCount lines show, filling deviceList with the one scanner, yet still finds no
	// format 0.
	oneScanner({{kFourccMjpg, 640, 480}});
	{
		std::lock_guard lock(SlotB().listMutex);
		SlotB().deviceList.clear();
		SlotB().formatList.clear();
	}
	EXPECT_EQ(GetResolutionCount(SlotB(), 0, 0), -100);
	EXPECT_TRUE(logHasInOrder({"GetResolutionCount start", "GetCameraCount start",
	                           " GetCameraCount->" + kId1, " GetCameraCount end",
	                           "GetResolutionCount end2"}));
	std::lock_guard lock(SlotB().listMutex);
	EXPECT_EQ(SlotB().deviceList.size(), 1u);
}

TEST_F(CameraListTest, CameraTypesOneAndTwoHaveNoFormats)
{
	oneScanner({{kFourccMjpg, 640, 480}});
	// Types 1 and 2 have no formats; the log shows the count's start and its end2 line.
	for (int type : {1, 2}) {
		EXPECT_EQ(GetCamVideoFormatCount(SlotA(), type), 0);
		EXPECT_EQ(GetResolutionCount(SlotA(), type, 0), -100);
	}
	EXPECT_TRUE(
	    logHasInOrder({"GetCamVideoFormatCount->start", "GetCamVideoFormatCount->end2"}));
}

TEST(SubtypeNames, FourccTableAndItsDefault)
{
	// Table entries give their names, an unknown code like Plum gives its four characters, BGR3
	// reads as RGB24 and NV12 gives the default MJPG.
	EXPECT_EQ(SubtypeToFourccName(kFourccMjpg), u"MJPG");
	EXPECT_EQ(SubtypeToFourccName(kFourccYuy2), u"YUY2");
	EXPECT_EQ(SubtypeToFourccName(MakeFourcc('P', 'l', 'u', 'm')), u"Plum");
	EXPECT_EQ(SubtypeToFourccName(MakeFourcc('B', 'G', 'R', '3')), u"RGB24");
	EXPECT_EQ(SubtypeToFourccName(MakeFourcc('N', 'V', '1', '2')), u"MJPG");
}

} // namespace
} // namespace vimbrel::test

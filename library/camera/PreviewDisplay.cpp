// The preview display: frames scaled into the host's window with the outlines of the codes.
#include "PreviewDisplay.h"

#include <chrono>
#include <string>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "CameraSlot.h"
#include "LibraryLog.h"
#include "PreviewScale.h"
#include "Settings.h"
#include "scan/ScanRules.h"

namespace vimbrel
{

namespace
{

// Whole 4-byte units per 24-bit row, as the drawing calls expect.
int RoundDown4(int size)
{
	return size > 0 ? size / 4 * 4 : 0;
}

void Pause(int milliseconds)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

PreviewWindow &SurfacesOf(CCameraSlot &slot)
{
	if (!slot.previewSurfaces)
		slot.previewSurfaces = CreatePreviewWindow();
	return *slot.previewSurfaces;
}

// The outlines in the scaled picture's coordinates: a point (x, y) of the frame lands at
// (x * sx, y * sy) of the scaled image, whose row y is drawn at row y or, in an image whose rows
// are turned over, at height - 1 - y.
struct OutlineTarget {
	int height;
	float sx, sy;
	bool turned;
	bool wide; // four bytes a pixel
	std::vector<OutlineSegment> &segments;

	cv::Scalar colour(int blue, int green, int red) const
	{
		return wide ? cv::Scalar(blue, green, red, 255) : cv::Scalar(blue, green, red);
	}
	cv::Point at(int x, int y) const
	{
		const int row = static_cast<int>(static_cast<float>(y) * sy);
		return cv::Point(static_cast<int>(static_cast<float>(x) * sx),
		                 turned ? height - 1 - row : row);
	}
	void quad(const int x[4], const int y[4], const cv::Scalar &colour, int thickness)
	{
		for (int i = 0; i < 4; ++i) {
			const int j = (i + 1) % 4;
			segments.push_back({at(x[i], y[i]), at(x[j], y[j]), colour, thickness});
		}
	}
};

void CollectOutlines(CCameraSlot &slot, OutlineTarget &target)
{
	target.segments.clear(); // keeps its room from frame to frame
	if (g_settings.ScanMode != 0) {
		if (slot.CutType != 1)
			return;
		int x[4], y[4];
		for (int i = 0; i < 4; ++i) {
			x[i] = slot.RegionCorners[i].x;
			y[i] = slot.RegionCorners[i].y;
		}
		target.quad(x, y, target.colour(255, 0, 0), 4);
		return;
	}
	if (g_settings.ScanOn != 1)
		return;
	// The records are the library's: they go into the preview of whichever slot is drawn.
	CopyBarResults(slot.previewOverlay);
	for (const BarOverlay &record : slot.previewOverlay) {
		const cv::Scalar colour =
		    CheckCodeRule(record.text) ? target.colour(0, 255, 0) : target.colour(0, 0, 255);
		target.quad(record.x, record.y, colour, 2);
	}
}

void CreateSurfacesLocked(CCameraSlot &slot)
{
	if (!slot.window)
		return;
	PreviewWindow &surfaces = SurfacesOf(slot);
	int width = 0;
	int height = 0;
	if (!surfaces.connect() || !surfaces.clientSize(slot.window, width, height))
		width = height = 0;
	width = RoundDown4(width);
	height = RoundDown4(height);
	WriteLibraryLog("win_w,win_h:" + std::to_string(width) + "," + std::to_string(height) +
	                "\r\n");
	surfaces.createSurfaces(slot.window, width, height);
}

void DeleteSurfacesLocked(CCameraSlot &slot)
{
	if (slot.previewSurfaces)
		slot.previewSurfaces->deleteSurfaces();
}

} // namespace

void DrawFrame(CCameraSlot &slot, cv::Mat image)
{
	std::lock_guard lock(slot.drawMutex);
	if (!slot.window || image.empty())
		return;
	PreviewWindow &surfaces = SurfacesOf(slot);
	int clientWidth = 0;
	int clientHeight = 0;
	if (!surfaces.clientSize(slot.window, clientWidth, clientHeight))
		return;
	const int width = RoundDown4(clientWidth);
	const int height = RoundDown4(clientHeight);
	if (width == 0 || height == 0)
		return;
	if (slot.m_captureRun != 1) {
		surfaces.fillGrey(slot.window);
		return;
	}
	// The picture fills the whole client area; its aspect ratio is not kept. The frame's first
	// row is the bottom of the picture.
	const float sx = static_cast<float>(width) / static_cast<float>(image.cols);
	const float sy = static_cast<float>(height) / static_cast<float>(image.rows);
	size_t step = 0;
	uint8_t *pixels = image.type() == CV_8UC3
	                      ? surfaces.pictureBuffer(slot.window, width, height, step)
	                      : nullptr;
	if (pixels) {
		// Scaled straight into the window image, rows turned over on the way, the outlines
		// drawn over each band of rows as soon as it is scaled.
		OutlineTarget target{height, sx, sy, true, true, slot.previewSegments};
		CollectOutlines(slot, target);
		ScaleBilinearToBgrx(image, pixels, step, width, height, true, slot.previewScale,
		                    &slot.previewSegments);
		surfaces.showPicture(slot.window);
		return;
	}
	cv::resize(image, slot.previewScaled, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
	OutlineTarget target{height, sx, sy, false, false, slot.previewSegments};
	CollectOutlines(slot, target);
	DrawSegmentsOnRows(slot.previewScaled, 0, height, slot.previewSegments);
	surfaces.putPicture(slot.window, slot.previewScaled.data, slot.previewScaled.step, width,
	                    height);
}

void CreateDisplaySurfaces(CCameraSlot &slot)
{
	std::lock_guard lock(slot.drawMutex);
	CreateSurfacesLocked(slot);
}

void DeleteDisplaySurfaces(CCameraSlot &slot)
{
	std::lock_guard lock(slot.drawMutex);
	DeleteSurfacesLocked(slot);
}

void PaintWindowGrey(CCameraSlot &slot)
{
	std::lock_guard lock(slot.drawMutex);
	if (slot.window)
		SurfacesOf(slot).fillGrey(slot.window);
}

void ChangeShow(HWND window)
{
	CCameraSlot &slot = SlotA();
	slot.displayFlag = 0;
	{
		// Taking the lock waits for a frame that is being drawn.
		std::lock_guard lock(slot.drawMutex);
		DeleteSurfacesLocked(slot);
		if (!window)
			return; // the old window keeps its last picture and its handle stays
		if (slot.window)
			SurfacesOf(slot).fillGrey(slot.window);
		slot.window = window;
		CreateSurfacesLocked(slot);
	}
	slot.displayFlag = 1;
}

void SetRotate(CCameraSlot &slot, int rotate)
{
	if (rotate < 0 || rotate > 3)
		rotate = 0;
	if (slot.m_captureRun != 1)
		return;
	slot.m_pauseFrames = 1;

	int width = 0;
	int height = 0;
	{
		std::lock_guard lock(slot.listMutex);
		const auto index = static_cast<size_t>(slot.selectedResolution);
		if (index < slot.resolutionList.size()) {
			width = slot.resolutionList[index].width;
			height = slot.resolutionList[index].height;
		}
	}
	// The two largest modes are shown at the size below them.
	if ((width == 3672 && height == 2856) || (width == 4000 && height == 3000)) {
		width = 3264;
		height = 2448;
	}
	const bool quarter = rotate == 1 || rotate == 3;
	slot.displayWidth = quarter ? height : width;
	slot.displayHeight = quarter ? width : height;

	bool hasWindow = false;
	{
		std::lock_guard lock(slot.drawMutex);
		hasWindow = slot.window != 0;
		if (hasWindow)
			DeleteSurfacesLocked(slot);
	}
	if (hasWindow) {
		Pause(10);
		CreateDisplaySurfaces(slot);
	}
	Pause(50);
	slot.m_pauseFrames = 0;
	slot.rotation = rotate;
}

} // namespace vimbrel

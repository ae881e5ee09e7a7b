// The preview display: frames scaled into the host's window with the outlines of the codes.
#include "PreviewDisplay.h"

#include <chrono>
#include <string>
#include <thread>

#include <opencv2/imgproc.hpp>

#include "CameraSlot.h"
#include "LibraryLog.h"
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

void DrawQuad(cv::Mat &image, const int x[4], const int y[4], float sx, float sy,
              const cv::Scalar &colour, int thickness)
{
	for (int i = 0; i < 4; ++i) {
		const int j = (i + 1) % 4;
		cv::line(image,
		         cv::Point(static_cast<int>(static_cast<float>(x[i]) * sx),
		                   static_cast<int>(static_cast<float>(y[i]) * sy)),
		         cv::Point(static_cast<int>(static_cast<float>(x[j]) * sx),
		                   static_cast<int>(static_cast<float>(y[j]) * sy)),
		         colour, thickness, cv::LINE_8, 0);
	}
}

void DrawOutlines(CCameraSlot &slot, cv::Mat &scaled, float sx, float sy)
{
	if (g_settings.ScanMode != 0) {
		if (slot.CutType != 1)
			return;
		int x[4], y[4];
		for (int i = 0; i < 4; ++i) {
			x[i] = slot.RegionCorners[i].x;
			y[i] = slot.RegionCorners[i].y;
		}
		DrawQuad(scaled, x, y, sx, sy, cv::Scalar(255, 0, 0), 4);
		return;
	}
	if (g_settings.ScanOn != 1)
		return;
	// The records are the library's: they go into the preview of whichever slot is drawn.
	CopyBarResults(slot.previewOverlay);
	for (const BarOverlay &record : slot.previewOverlay) {
		const cv::Scalar colour =
		    CheckCodeRule(record.text) ? cv::Scalar(0, 255, 0) : cv::Scalar(0, 0, 255);
		DrawQuad(scaled, record.x, record.y, sx, sy, colour, 2);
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
	// The picture fills the whole client area; its aspect ratio is not kept.
	cv::resize(image, slot.previewScaled, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
	const float sx = static_cast<float>(width) / static_cast<float>(image.cols);
	const float sy = static_cast<float>(height) / static_cast<float>(image.rows);
	DrawOutlines(slot, slot.previewScaled, sx, sy);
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

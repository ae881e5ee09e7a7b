// The document region of a frame: the rotated rectangle around the largest suitable area.
#include "FrameAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include <opencv2/imgproc.hpp>

#include "camera/CameraSlot.h"

namespace vimbrel
{

namespace
{

using Contour = std::vector<cv::Point>;

constexpr int kMinCandidateArea = 600;
constexpr int kColourSpread = 30;
constexpr uint8_t kWhitened = 230;
constexpr int kMargin = 2;

// Working images kept from frame to frame on each analysing thread.
struct AnalysisImages {
	cv::Mat small;
	cv::Mat greyA;
	cv::Mat greyB;
	cv::Mat dark;
	cv::Mat mask;
	std::vector<Contour> bright;
	std::vector<Contour> darkAreas;
	std::vector<Contour> regions;
	cv::Mat channels[3];
	cv::Mat high;
	cv::Mat low;
};

int Area(const Contour &contour)
{
	return static_cast<int>(std::fabs(cv::contourArea(contour, false)));
}

// The quarter-size image in grey with its strongly coloured pixels whitened first: a whitened
// pixel (230, 230, 230) is 230 in grey, so the grey image is whitened in their place.
void WhitenedGrey(const cv::Mat &image, AnalysisImages &work, cv::Mat &grey)
{
	cv::cvtColor(image, grey, cv::COLOR_RGB2GRAY);
	cv::split(image, work.channels);
	cv::max(work.channels[0], work.channels[1], work.high);
	cv::max(work.high, work.channels[2], work.high);
	cv::min(work.channels[0], work.channels[1], work.low);
	cv::min(work.low, work.channels[2], work.low);
	cv::subtract(work.high, work.low, work.high);
	cv::compare(work.high, kColourSpread, work.low, cv::CMP_GE);
	grey.setTo(kWhitened, work.low);
}

bool KeepsMargin(const cv::Rect &box, int width, int height)
{
	return box.x >= kMargin && box.y >= kMargin && box.x + box.width <= width - kMargin &&
	       box.y + box.height <= height - kMargin;
}

void FindExternal(const cv::Mat &image, std::vector<Contour> &contours)
{
	contours.clear();
	cv::findContours(image, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
}

// The search inside a large dark area: its bounding box thresholded on its own.
void CandidatesInDarkArea(CCameraSlot &slot, AnalysisImages &work, const Contour &darkArea)
{
	const int W = work.greyB.cols;
	const int H = work.greyB.rows;
	cv::Point2f points[4];
	RegionRect(darkArea).points(points);
	int left = static_cast<int>(points[0].x), right = left;
	int top = static_cast<int>(points[0].y), bottom = top;
	for (const cv::Point2f &p : points) {
		left = std::min(left, static_cast<int>(p.x));
		right = std::max(right, static_cast<int>(p.x));
		top = std::min(top, static_cast<int>(p.y));
		bottom = std::max(bottom, static_cast<int>(p.y));
	}
	left = std::max(left, 0);
	top = std::max(top, 0);
	right = std::min(right, W);
	bottom = std::min(bottom, H);

	work.mask.create(H, W, CV_8UC1);
	work.mask.setTo(0);
	if (right > left && bottom > top) {
		const cv::Rect area(left, top, right - left, bottom - top);
		cv::Mat search = work.greyB(area);
		cv::threshold(search, search, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
		search.copyTo(work.mask(area));
	}

	FindExternal(work.mask, work.regions);
	int chosenArea = -1;
	cv::Rect chosenBox;
	for (const Contour &contour : work.regions) {
		const int area = Area(contour);
		const cv::Rect box = cv::boundingRect(contour);
		if (area > kMinCandidateArea && KeepsMargin(box, W, H) && area > chosenArea) {
			chosenArea = area;
			chosenBox = box;
		}
	}
	// A small sheet is opened and then closed so that its pieces join; otherwise the mask is
	// unchanged and so are its contours.
	if (chosenArea >= 0 && chosenBox.width * chosenBox.height * 2 < W * H / 4) {
		const cv::Mat element;
		const cv::Point anchor(-1, -1);
		cv::erode(work.mask, work.mask, element, anchor, 2);
		cv::dilate(work.mask, work.mask, element, anchor, 2);
		cv::dilate(work.mask, work.mask, element, anchor, 12);
		cv::erode(work.mask, work.mask, element, anchor, 12);
		FindExternal(work.mask, work.regions);
	}

	for (Contour &contour : work.regions) {
		const int area = Area(contour);
		if (area > kMinCandidateArea && KeepsMargin(cv::boundingRect(contour), W, H)) {
			slot.CandidateAreas.push_back(area);
			slot.CandidateContours.push_back(std::move(contour));
		}
	}
}

} // namespace

cv::RotatedRect RegionRect(const std::vector<cv::Point> &contour)
{
	// The rectangle is described with its angle in [-90, 0), so its corners come in the order
	// the corner arithmetic expects.
	cv::RotatedRect rect = cv::minAreaRect(contour);
	while (rect.angle >= 0.0f) {
		std::swap(rect.size.width, rect.size.height);
		rect.angle -= 90.0f;
	}
	while (rect.angle < -90.0f) {
		std::swap(rect.size.width, rect.size.height);
		rect.angle += 90.0f;
	}
	return rect;
}

int FindDocumentRegion(CCameraSlot &slot, cv::Mat image)
{
	if (image.empty() || image.type() != CV_8UC3 || image.cols < 4 || image.rows < 4)
		return -2;
	thread_local AnalysisImages work;

	cv::resize(image, work.small, cv::Size(image.cols / 4, image.rows / 4), 0, 0,
	           cv::INTER_LINEAR);
	slot.CandidateAreas.clear();
	slot.CandidateContours.clear();

	const int W = work.small.cols;
	const int H = work.small.rows;
	WhitenedGrey(work.small, work, work.greyA);
	work.greyA.copyTo(work.greyB);
	cv::threshold(work.greyA, work.greyA, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
	// Otsu's level of a two-level image is 0, so its inverted threshold is its inverse.
	cv::bitwise_not(work.greyA, work.dark);
	cv::erode(work.dark, work.dark, cv::Mat(), cv::Point(-1, -1), 2);

	FindExternal(work.greyA, work.bright);
	FindExternal(work.dark, work.darkAreas);

	const Contour *darkArea = nullptr;
	int darkAreaSize = W * H / 3;
	for (const Contour &contour : work.darkAreas) {
		const int area = Area(contour);
		if (area > darkAreaSize) {
			darkAreaSize = area;
			darkArea = &contour;
		}
	}

	if (!darkArea) {
		for (Contour &contour : work.bright) {
			const int area = Area(contour);
			const cv::Rect box = cv::boundingRect(contour);
			if (area > kMinCandidateArea && box.x >= 1 && box.height >= 1) {
				slot.CandidateAreas.push_back(area);
				slot.CandidateContours.push_back(std::move(contour));
			}
		}
	} else {
		CandidatesInDarkArea(slot, work, *darkArea);
	}

	if (slot.CandidateAreas.empty())
		return -2;

	// The last of the candidates with the greatest area.
	size_t chosen = 0;
	for (size_t i = 1; i < slot.CandidateAreas.size(); ++i)
		if (slot.CandidateAreas[i] >= slot.CandidateAreas[chosen])
			chosen = i;
	const cv::RotatedRect rect = RegionRect(slot.CandidateContours[chosen]);
	std::sort(slot.CandidateAreas.begin(), slot.CandidateAreas.end(), std::greater<int>());

	cv::Point2f points[4];
	rect.points(points);
	cv::Point corners[4];
	for (int i = 0; i < 4; ++i)
		corners[i] = cv::Point(static_cast<int>(points[i].x * 4.0f),
		                       static_cast<int>(points[i].y * 4.0f));

	// A capture on another thread reads the region as one whole.
	std::lock_guard lock(slot.regionMutex);
	std::copy(corners, corners + 4, slot.RegionCorners);
	slot.RegionAngle = static_cast<int>(ComputeRegionGeometry(corners, slot));
	slot.CandidateContours.clear();
	return 0;
}

float ComputeRegionGeometry(const cv::Point corners[4], CCameraSlot &slot)
{
	int minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
	for (int i = 1; i < 4; ++i) {
		minX = std::min(minX, corners[i].x);
		maxX = std::max(maxX, corners[i].x);
		minY = std::min(minY, corners[i].y);
		maxY = std::max(maxY, corners[i].y);
	}
	slot.RegionBounds = cv::Rect(minX, minY, maxX - minX, maxY - minY);

	const cv::Point p0 = corners[0], p1 = corners[1], p3 = corners[3];
	float theta = 0.0f;
	if (p1.x != p0.x) {
		const float q = static_cast<float>(p0.y - p1.y) / static_cast<float>(p1.x - p0.x);
		const float turn = std::atan(q);
		theta = turn * 180.0f / 3.14f + 90.0f;
	}
	const auto length = [](cv::Point a, cv::Point b) {
		const double dx = b.x - a.x, dy = b.y - a.y;
		return static_cast<int>(std::sqrt(dx * dx + dy * dy));
	};
	const int l01 = length(p0, p1);
	const int l03 = length(p0, p3);
	if (theta > 45.0f) {
		slot.RegionSize = cv::Size(l01, l03);
		return theta + 270.0f;
	}
	slot.RegionSize = cv::Size(l03, l01);
	return theta;
}

} // namespace vimbrel

// Generated pictures of a sheet on a desk.
#include "SheetPictures.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace vimbrel::test
{

namespace
{

cv::Point2f Turned(cv::Point2f centre, float angle, cv::Point2f offset)
{
	// Rotates offset about centre, and with y pointing down a positive angle turns clockwise on
	// screen: 90 degrees takes offset (10, 0) to centre + (0, 10).
	const double a = angle * CV_PI / 180.0;
	return {static_cast<float>(centre.x + offset.x * std::cos(a) - offset.y * std::sin(a)),
	        static_cast<float>(centre.y + offset.x * std::sin(a) + offset.y * std::cos(a))};
}

void FillQuad(cv::Mat &image, const cv::Point2f (&corners)[4], const cv::Scalar &colour)
{
	std::vector<cv::Point> points;
	for (const cv::Point2f &p : corners)
		points.emplace_back(cvRound(p.x * 16), cvRound(p.y * 16));
	cv::fillConvexPoly(image, points, colour, cv::LINE_AA, 4);
}

} // namespace

cv::Mat DrawSheet(const SheetScene &scene)
{
	cv::Mat image(scene.frame, CV_8UC3, scene.desk);
	const float w = scene.size.width / 2, h = scene.size.height / 2;
	// The corners go round the sheet in order, as fillConvexPoly needs for a single outline.
	const cv::Point2f sheet[4] = {
	    Turned(scene.centre, scene.angle, {-w, -h}), Turned(scene.centre, scene.angle, {w, -h}),
	    Turned(scene.centre, scene.angle, {w, h}), Turned(scene.centre, scene.angle, {-w, h})};
	FillQuad(image, sheet, scene.sheet);
	if (scene.marker) {
		// A square of a tenth of the sheet's height, its own size away from the corner.
		const float s = scene.size.height / 10;
		// With the default 600 x 400 sheet, s is 40 and the marker spans offsets -260 to -220
		// across and -160 to -120 down before turning.
		const cv::Point2f marker[4] = {
		    Turned(scene.centre, scene.angle, {-w + s, -h + s}),
		    Turned(scene.centre, scene.angle, {-w + 2 * s, -h + s}),
		    Turned(scene.centre, scene.angle, {-w + 2 * s, -h + 2 * s}),
		    Turned(scene.centre, scene.angle, {-w + s, -h + 2 * s})};
		FillQuad(image, marker, cv::Scalar(0, 0, 0));
	}
	return image;
}

std::vector<uint8_t> AsFrame(const cv::Mat &upright)
{
	cv::Mat flipped;
	cv::flip(upright, flipped, 0);
	// Three bytes are copied per pixel, so the picture must be 8-bit three-channel; flip code 0
	// turns it upside down.
	return std::vector<uint8_t>(flipped.data, flipped.data + flipped.total() * 3);
}

} // namespace vimbrel::test

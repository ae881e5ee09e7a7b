// Drawing of generated scenes: flat printed sheets (cartons, labels, pages) with codes, text,
// tables and logos; their placement in the camera's view; and the camera's light, blur and noise.
#pragma once

#include "BenchRandom.h"
#include "SceneCodes.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace vimbrel::bench
{

// A flat printed thing: reflectance (0..1) in its own pixels.
struct Sheet {
	cv::Mat ink; // CV_32F
	Sheet(int width, int height, double paper) : ink(height, width, CV_32F, cv::Scalar(paper))
	{
	}
	cv::Rect area() const { return {0, 0, ink.cols, ink.rows}; }
};

// Size of a printed code in sheet pixels: modules, quiet zone and its human-readable line.
cv::Size CodeSize(const Code &code, int modulePx, int barHeight, bool human);
// Prints the code with its quiet zone at `at` (top left); returns where its modules are.
cv::Rect PrintCode(Sheet &sheet, const Code &code, cv::Point at, int modulePx, int barHeight,
                   double ink, bool human);

// Words as packs, leaflets and delivery notes print them.
std::string Words(Rng &rng, int count);
// Width of a line of text `height` pixels from baseline to cap.
double TextWidth(const std::string &text, double height, bool bold = false);
// One line of text, `height` pixels from baseline to cap.
void PrintText(Sheet &sheet, const std::string &text, cv::Point baseline, double height, double ink,
               bool bold = false);
// Lines of small text filling `area`, now and then a heading.
void PrintParagraphs(Sheet &sheet, Rng &rng, cv::Rect area, double lineHeight, double ink);
// A ruled table with text in its cells.
void PrintTable(Sheet &sheet, Rng &rng, cv::Rect area, int rows, int cols, double ink);
// A maker's mark: a shape with a letter or a cross, and the maker's name beside it.
void PrintLogo(Sheet &sheet, Rng &rng, cv::Point centre, double size, double ink);
// A carton's design: a coloured band or swoosh across the face.
void PrintBand(Sheet &sheet, Rng &rng, double tone);

// Sheet pixels -> world: centred at (cx, cy), turned by `degrees`, `scale` world px a sheet px.
cv::Matx33d Placement(const Sheet &sheet, double cx, double cy, double degrees, double scale);
// World -> frame: the camera looking down at a tilt of `degrees` about an axis at `axisDegrees`.
cv::Matx33d CameraView(cv::Size frame, double degrees, double axisDegrees);
// The sheet's corners in the frame.
std::vector<cv::Point2f> Corners(const Sheet &sheet, const cv::Matx33d &toFrame);
// Lays the sheet into the frame (CV_32F reflectance) with a soft shadow of `shadow` depth.
void PlaceSheet(cv::Mat &frame, const Sheet &sheet, const cv::Matx33d &toFrame, double shadow);

// The surface under everything: a counter's grain or a tray's ribbed plastic.
void Surface(cv::Mat &frame, Rng &rng, double tone, bool ribbed, double grainDepth = 0.02);

// What the camera does to the light the scene sends back.
struct Look {
	double light = 1, gradient = 0.15, vignette = 0.1;
	int glares = 0;
	double blur = 0.6, blurFar = 0.6; // Gaussian sigma at the near and far edge of the frame
	double noise = 2.5;
	int jpegQuality = 0;
};
Look DrawLook(Rng &rng);
// The frame as the camera gives it: 8-bit grey.
cv::Mat CameraFrame(const cv::Mat &scene, const Look &look, Rng &rng);

} // namespace vimbrel::bench

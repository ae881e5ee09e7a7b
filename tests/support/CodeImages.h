// Generated test pictures with barcodes: single symbols and whole frames of several codes.
#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace vimbrel::test
{

enum class CodeKind {
	Ean13,
	Code128,
	Code39,
	Code93,
	Itf,
	Qr,
	MicroQr,
	Pdf417,
	DataMatrix,
	DataMatrixRect // rectangular Data Matrix
};

// One symbol as an 8-bit grey image (0 dark, 255 light) with a quiet zone of `quiet` modules.
// Linear codes are `barHeight` pixels tall; matrix codes are square modules of `module` pixels.
// QR, PDF417 and Code 39/93/128/ITF/EAN-13 come from ZXing-cpp's writer, Micro QR and Data
// Matrix (square or rectangular) from libzint.
cv::Mat MakeSymbol(CodeKind kind, const std::string &text, int module, int barHeight = 80,
                   int quiet = 10);

struct PlacedCode {
	CodeKind kind;
	std::string text;
	int centerX;
	int centerY;
	int module = 3;
	int barHeight = 80;
	double angle = 0; // degrees, counter-clockwise
};

// A light picture (top row first) of the given size with the codes drawn at their centres.
cv::Mat MakeFrame(int width, int height, const std::vector<PlacedCode> &codes,
                  int background = 235);

// Gaussian blur of `sigma` pixels, then Gaussian noise of `noise` grey levels (fixed seed).
void BlurAndNoise(cv::Mat &picture, double sigma, double noise, unsigned seed = 1);

// The same picture with its bottom row first, as the camera pipeline hands frames over.
cv::Mat BottomUp(const cv::Mat &picture);

// `count` distinct Code 128 codes of 20 digits laid out row by row on a grid that fits the frame.
std::vector<PlacedCode> Code128Grid(int width, int height, int count, int module,
                                    int firstNumber = 1);

// The 20-digit text of grid code `n`.
std::string GridText(int n);

// Codes of the given kinds, each with its own text, at random places (one to a cell of a grid
// over the frame, never touching) and random angles (matrix codes any angle, linear codes upright
// or sideways with a small tilt). Matrix codes are 80 to 250 pixels a side; EAN-13 and ITF-14
// carry their check digit. Same seed, same codes.
std::vector<PlacedCode> ScatteredCodes(int width, int height, const std::vector<CodeKind> &kinds,
                                       unsigned seed);

// The picture turned a quarter turn clockwise (its width becomes its height).
cv::Mat QuarterTurn(const cv::Mat &picture);

} // namespace vimbrel::test

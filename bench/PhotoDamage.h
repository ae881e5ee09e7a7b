// One generated Data Matrix photograph's making: what degrades it (drawn from its seed for a kind
// of symbol and a damage of some severity), the printed label and the camera's view of it.
#pragma once

#include "BenchRandom.h"

#include <opencv2/core.hpp>

namespace vimbrel::bench
{

constexpr int kFlatPx = 8; // label pixels per module before the camera's view
constexpr int kSuper = 2;  // the view is drawn at twice the picture's resolution

enum class Kind { Gs1Pack, MultiRegion };
inline const char *KindName(Kind k)
{
	return k == Kind::Gs1Pack ? "gs1-pack" : "multi-region";
}

enum class Damage {
	Perspective,
	Cylinder,
	Defocus,
	Motion,
	LowLight,
	Specular,
	Background,
	Growth,
	Shrink,
	LostEdges,
	Jpeg,
	Camera,
	Count
};
inline const char *DamageName(Damage d)
{
	static const char *names[] = {"perspective",  "cylinder",   "defocus",    "motion-blur",
	                              "low-light",    "specular",   "background", "print-growth",
	                              "print-shrink", "lost-edges", "jpeg-noise", "camera-mix"};
	return names[int(d)];
}

// Everything that makes one picture, drawn from its seed.
struct Scene {
	// print
	double paper = 0.85, ink = 0.12; // reflectance
	double growth = 0;    // dark edge moves outwards by this share of a module (<0 shrinks)
	bool dots = false;    // modules printed as round dots (ink jet)
	double dotSize = 0.8; // their diameter in modules
	int quiet = 3;        // light modules around the symbol
	double grain = 0.02;  // board texture, reflectance
	bool printedSurround = false; // text and blocks printed around the quiet zone
	int lostEdges = 0;            // finder and timing damages
	int scratches = 0;
	bool dropout = false;  // a line of missing ink across (a blocked nozzle)
	double errorShare = 0; // data modules flipped
	// view
	double modulePx = 4;
	double rotation = 0, tilt = 0, tiltAxis = 0; // degrees
	double distance = 4;                         // camera distance in symbol widths
	double cylinder = 0;     // half the symbol's arc on a cylinder (rad), 0 = flat
	double cylinderLift = 0; // viewed from above/below the axis
	int quarterTurns = 0;
	// light
	double light = 1, gradient = 0, gradientAngle = 0, vignette = 0, shadow = 0,
	       shadowAngle = 0;
	int highlights = 0;
	double highlightStrength = 0, highlightSize = 0.3;
	// camera
	double gaussBlur = 0.4, defocus = 0, motion = 0, motionAngle = 0; // pixels
	double noise = 2;
	int jpegQuality = 0; // 0 = none
};

// `severity` (0..1) runs each damage from what most cameras and packs show to the worst that
// still leaves a readable symbol.
Scene DrawScene(Kind kind, Damage damage, double severity, Rng &rng);

// Finder and timing damage on a module matrix (row 0 is the top; the L is the left column and
// the bottom row).
void LoseEdges(cv::Mat &mod, int count, double severity, Rng &rng);

// The printed label: reflectance at kFlatPx pixels a module, the symbol with its quiet zone in
// the middle of `margin` modules of pack print around it.
cv::Mat FlatLabel(const cv::Mat &modules, const Scene &s, int margin, Rng &rng);

// The camera: cylinder, then a tilted plane seen in perspective, lighting, optics, sensor, JPEG.
cv::Mat Photograph(const cv::Mat &flat, const cv::Size &symbolPx, const Scene &s, Rng &rng);

// The sensor's end of a camera: Gaussian noise on the light `pic` (CV_32F, grey levels; changed
// in place), 8-bit grey, then a JPEG round trip when `jpegQuality` is above 0.
cv::Mat SensorOutput(cv::Mat &pic, double noise, int jpegQuality, Rng &rng);

} // namespace vimbrel::bench

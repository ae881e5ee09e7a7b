// The pieces of the Data Matrix grid reader, shared by its files: the symbol's edges and
// outline in a black-and-white mask, and its modules read through a grid placed on them.
#pragma once

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vimbrel::zeda::grid
{

// Symbol sizes (rows x columns) and their data regions down and across.
struct SymbolSize {
	int rows, cols, regionsDown, regionsAcross;
};

// Pixels a module and light modules around the clean drawing that ZXing-cpp reads.
constexpr int kDrawModule = 4;
constexpr int kDrawQuiet = 3;

// One side of the outline from a to b, its outward normal, and how far the symbol's edge lies
// out from the straight line between them: c0 + c1 t + c2 t^2 at t in [0, 1] along it.
struct Side {
	cv::Point2d a, b, out;
	double c0 = 0, c1 = 0, c2 = 0;

	double Offset(double t) const { return c0 + (c1 + c2 * t) * t; }
	double Along(cv::Point2d p) const
	{
		const cv::Point2d d = b - a;
		return (p - a).dot(d) / std::max(1e-9, d.dot(d));
	}
	cv::Point2d Deviation(cv::Point2d p) const { return out * Offset(Along(p)); }
};

// The grid's place in the picture: a perspective between the corners, bent out to the edges
// followed along the four sides. (u, v) run from the top left (0, 0) to the bottom right (1, 1)
// of the symbol's outer edge, its finder at the left and the bottom.
struct Grid {
	cv::Matx33d toPicture;
	Side top, bottom, left, right;

	cv::Point2d Straight(double u, double v) const
	{
		const cv::Vec3d p = toPicture * cv::Vec3d(u, v, 1);
		return {p[0] / p[2], p[1] / p[2]};
	}
	// The top and bottom sides' bends depend on u alone, the left and right ones' on v alone:
	// a column or row of samples computes them once, and every point comes out the same.
	struct Column {
		double u;
		cv::Point2d top, bottom;
	};
	struct Row {
		double v;
		cv::Point2d left, right;
	};
	Column ColumnAt(double u) const
	{
		return {u, top.Deviation(Straight(u, 0)), bottom.Deviation(Straight(u, 1))};
	}
	Row RowAt(double v) const
	{
		return {v, left.Deviation(Straight(0, v)), right.Deviation(Straight(1, v))};
	}
	cv::Point2d At(const Column &c, const Row &r) const
	{
		return Straight(c.u, r.v) + (1 - r.v) * c.top + r.v * c.bottom +
		       (1 - c.u) * r.left + c.u * r.right;
	}
	cv::Point2d At(double u, double v) const { return At(ColumnAt(u), RowAt(v)); }
};

cv::Point2d Normalised(cv::Point2d v);

// Grey value at a point, bilinear, edges replicated. Inline: the module reads take hundreds of
// thousands of samples.
inline double GreyAt(const cv::Mat &grey, cv::Point2d p)
{
	const double x = std::clamp(p.x, 0.0, grey.cols - 1.001);
	const double y = std::clamp(p.y, 0.0, grey.rows - 1.001);
	const int x0 = static_cast<int>(x);
	const int y0 = static_cast<int>(y);
	const double fx = x - x0;
	const double fy = y - y0;
	const uchar *r0 = grey.ptr<uchar>(y0);
	const uchar *r1 = grey.ptr<uchar>(std::min(y0 + 1, grey.rows - 1));
	const int x1 = std::min(x0 + 1, grey.cols - 1);
	return (r0[x0] * (1 - fx) + r0[x1] * fx) * (1 - fy) +
	       (r1[x0] * (1 - fx) + r1[x1] * fx) * fy;
}

bool DarkAt(const cv::Mat &mask, cv::Point2d p);

// 255 where a pixel is darker than the mean of the square around it (`radius` pixels each way)
// less a small margin. Exact on pictures of any size.
cv::Mat DarkMask(const cv::Mat &grey, int radius, int margin);

// The usual length of dark and light runs across the middle of the mask (half its size about
// `centre`): about a module.
double ModuleEstimate(const cv::Mat &mask, cv::Point2f centre);

// Dark share and the number of runs along the side, half a module in from its straight line,
// leaving a module out at each end.
void SideRuns(const cv::Mat &mask, const Side &side, double module, double &darkShare, int &runs);

// Follows the symbol's edge along the side (see DataMatrixGridEdges.cpp).
void FollowEdge(const cv::Mat &mask, Side &side, double module);

// The side from a to b with its normal pointing away from `centre`.
Side MakeSide(cv::Point2d a, cv::Point2d b, cv::Point2d centre);

// The outline of the dark blob at `centre` of the mask as four corners, or false; `symbol`
// keeps the blob's own dark pixels.
bool Outline(const cv::Mat &mask, double module, cv::Point2f centre,
             std::array<cv::Point2d, 4> &quad, cv::Mat &symbol);

// Modules along a timing edge (across: the top edge, else the right one), from the period of the
// grey values half a module in.
double TimingModules(const cv::Mat &grey, const Grid &grid, bool across, double module);

// Module boundaries along a timing edge as the grid's u or v, or empty (see
// DataMatrixGridModules.cpp).
std::vector<double> TimingKnots(const cv::Mat &grey, const Grid &grid, const SymbolSize &size,
                                bool across);

// Module boundaries moved region by region onto the alignment patterns' solid lines.
void AlignToPatterns(const cv::Mat &grey, const Grid &grid, const SymbolSize &size, bool across,
                     std::vector<double> &knotsU, std::vector<double> &knotsV);

// Reads and decodes the modules of one symbol size through the grid.
bool ReadModules(const cv::Mat &grey, const Grid &grid, const SymbolSize &size,
                 const std::vector<double> &knotsU, const std::vector<double> &knotsV,
                 std::string &text);

// Symbol sizes near the module counts along the timing edges, nearest first.
std::vector<SymbolSize> SizesNear(double across, double down);

} // namespace vimbrel::zeda::grid

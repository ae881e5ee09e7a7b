// Data Matrix read through a module grid placed by following the symbol's own edges.
#include "DataMatrixGrid.h"

#include "DataMatrixGridParts.h"
#include "ImageOps.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vimbrel::zeda
{

namespace
{

using namespace grid;

// Below this side a crop is doubled first, so that the outline and the edges keep their shape.
constexpr int kSmallCrop = 140;
// Above this side a crop is reduced by whole blocks: a few pixels a module still show every
// module of the largest symbol, and the masks and outlines of a frame-sized crop would cost
// hundreds of milliseconds.
constexpr int kLargeCrop = 1800;

// The symbol in one black-and-white mask of the (possibly doubled) crop.
bool ReadMask(const cv::Mat &grey, const cv::Mat &allDark, cv::Point2f middle,
              const Budget &budget, std::string &text, std::array<cv::Point2d, 4> &found)
{
	const double module = ModuleEstimate(allDark, middle);
	if (module < 1.5)
		return false;
	std::array<cv::Point2d, 4> quad;
	// `mask` keeps the symbol's dark pixels only.
	cv::Mat mask;
	if (!Outline(allDark, module, middle, quad, mask) || budget.spent())
		return false;
	const cv::Point2d centre = (quad[0] + quad[1] + quad[2] + quad[3]) * 0.25;
	// The finder's corner: two solid sides meet there, the other two are dashed.
	double share[4];
	int runs[4];
	for (size_t i = 0; i < 4; ++i)
		SideRuns(mask, MakeSide(quad[i], quad[(i + 1) % 4], centre), module, share[i],
		         runs[i]);
	int corner = -1;
	double bestScore = 0;
	for (int i = 0; i < 4; ++i) {
		// Solid: mostly dark and few runs, a damaged part or two at most; dashed: many
		// runs.
		const double solid = std::min(share[(i + 3) % 4], share[i]);
		const double dashed = std::max(share[(i + 1) % 4], share[(i + 2) % 4]);
		const int mostSolidRuns = std::max(runs[(i + 3) % 4], runs[i]);
		const int fewestDashedRuns = std::min(runs[(i + 1) % 4], runs[(i + 2) % 4]);
		const bool byShare =
		    solid >= 0.6 && solid - dashed >= 0.15 && fewestDashedRuns >= 4;
		const bool byRuns =
		    solid >= 0.5 && fewestDashedRuns >= 6 && 2 * mostSolidRuns <= fewestDashedRuns;
		if (!byShare && !byRuns)
			continue;
		// Told by shares first; by runs only where no corner is.
		const double score = (byShare ? 10 : 0) + solid - dashed;
		if (score > bestScore) {
			bestScore = score;
			corner = i;
		}
	}
	if (corner < 0)
		return false;
	const cv::Point2d bl = quad[static_cast<size_t>(corner)];
	const cv::Point2d before = quad[static_cast<size_t>((corner + 3) % 4)];
	const cv::Point2d after = quad[static_cast<size_t>((corner + 1) % 4)];
	const cv::Point2d tr = quad[static_cast<size_t>((corner + 2) % 4)];
	const cv::Point2d x1 = before - bl;
	const cv::Point2d x2 = after - bl;
	const bool beforeIsUp = x1.x * x2.y - x1.y * x2.x > 0;
	// As printed first, then mirrored.
	for (int mirrored = 0; mirrored < 2; ++mirrored) {
		if (budget.spent())
			return false;
		const bool up = beforeIsUp != (mirrored == 1);
		const cv::Point2d tl = up ? before : after;
		const cv::Point2d br = up ? after : before;
		Grid grid;
		const cv::Point2f unit[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
		const cv::Point2f corners[4] = {cv::Point2f(tl), cv::Point2f(tr), cv::Point2f(br),
		                                cv::Point2f(bl)};
		grid.toPicture = cv::getPerspectiveTransform(unit, corners);
		grid.top = MakeSide(tl, tr, centre);
		grid.bottom = MakeSide(bl, br, centre);
		grid.left = MakeSide(tl, bl, centre);
		grid.right = MakeSide(tr, br, centre);
		for (Side *side : {&grid.top, &grid.bottom, &grid.left, &grid.right})
			FollowEdge(mask, *side, module);
		if (budget.spent())
			return false;
		double across = TimingModules(grey, grid, true, module);
		double down = TimingModules(grey, grid, false, module);
		// Without a clear period, the runs counted along the timing edges.
		const int acrossRuns = runs[static_cast<size_t>((corner + (up ? 1 : 2)) % 4)];
		const int downRuns = runs[static_cast<size_t>((corner + (up ? 2 : 1)) % 4)];
		// Again half a module in, now that the module is known.
		const double lengthAcross = cv::norm(grid.At(1, 0) - grid.At(0, 0));
		const double lengthDown = cv::norm(grid.At(1, 1) - grid.At(1, 0));
		if (across > 0 && down > 0) {
			across = TimingModules(grey, grid, true, lengthAcross / across);
			down = TimingModules(grey, grid, false, lengthDown / down);
		}
		std::vector<SymbolSize> sizes = SizesNear(across, down);
		for (const SymbolSize &size : SizesNear(across > 0 ? across : acrossRuns + 2,
		                                        down > 0 ? down : downRuns + 2))
			if (std::none_of(sizes.begin(), sizes.end(), [&](const SymbolSize &s) {
				    return s.rows == size.rows && s.cols == size.cols;
			    }))
				sizes.push_back(size);
		for (const SymbolSize &size : sizes) {
			if (budget.spent())
				return false;
			std::vector<double> evenU(static_cast<size_t>(size.cols + 1));
			std::vector<double> evenV(static_cast<size_t>(size.rows + 1));
			for (size_t i = 0; i < evenU.size(); ++i)
				evenU[i] = static_cast<double>(i) / size.cols;
			for (size_t i = 0; i < evenV.size(); ++i)
				evenV[i] = static_cast<double>(i) / size.rows;
			// Evenly spaced modules, then spaced as the timing edges show them (a
			// pack's curve crowds the modules towards its sides).
			// The budget is asked before every read of the modules: on a large
			// candidate one read and its timing lines take several milliseconds.
			bool read = ReadModules(grey, grid, size, evenU, evenV, text);
			if (!read) {
				if (budget.spent())
					return false;
				std::vector<double> knotsU = TimingKnots(grey, grid, size, true);
				std::vector<double> knotsV = TimingKnots(grey, grid, size, false);
				if (knotsU.empty())
					knotsU = evenU;
				if (knotsV.empty())
					knotsV = evenV;
				if (knotsU != evenU || knotsV != evenV) {
					if (budget.spent())
						return false;
					read = ReadModules(grey, grid, size, knotsU, knotsV, text);
				}
				// Symbols of several regions: each region placed by its own
				// patterns.
				if (!read && (size.regionsAcross > 1 || size.regionsDown > 1)) {
					if (budget.spent())
						return false;
					AlignToPatterns(grey, grid, size, true, knotsU, knotsV);
					AlignToPatterns(grey, grid, size, false, knotsU, knotsV);
					if (budget.spent())
						return false;
					read = ReadModules(grey, grid, size, knotsU, knotsV, text);
				}
			}
			if (read) {
				found = {grid.At(0, 0), grid.At(1, 0), grid.At(1, 1),
				         grid.At(0, 1)};
				return true;
			}
		}
	}
	return false;
}

} // namespace

bool ReadDataMatrixGrid(const cv::Mat &crop, std::string &text, std::array<cv::Point2f, 4> &corners)
{
	return ReadDataMatrixGrid(crop, cv::Point2f(crop.cols / 2.0F, crop.rows / 2.0F), Budget(),
	                          text, corners);
}

bool ReadDataMatrixGrid(const cv::Mat &crop, cv::Point2f centre, const Budget &budget,
                        std::string &text, std::array<cv::Point2f, 4> &corners)
{
	const GridCrop view(crop, centre);
	for (int mask = 0; mask < kGridMasks; ++mask)
		if (view.Read(mask, budget, text, corners))
			return true;
	return false;
}

GridCrop::GridCrop(const cv::Mat &crop, cv::Point2f centre)
{
	if (crop.cols < 16 || crop.rows < 16)
		return;
	grey_ = crop;
	if (std::min(crop.cols, crop.rows) < kSmallCrop) {
		scale_ = 2;
		grey_ = Warp(crop, cv::Matx23d(0.5, 0, -0.25, 0, 0.5, -0.25),
		             cv::Size(crop.cols * 2, crop.rows * 2));
	} else if (std::max(crop.cols, crop.rows) > kLargeCrop) {
		const int block = (std::max(crop.cols, crop.rows) + kLargeCrop - 1) / kLargeCrop;
		scale_ = 1.0 / block;
		grey_ = Shrink(crop, block);
	}
	middle_ = cv::Point2f(static_cast<float>((centre.x + 0.5) * scale_ - 0.5),
	                      static_cast<float>((centre.y + 0.5) * scale_ - 0.5));
	// Darker than the surroundings by a share of the crop's contrast: plain paper and its
	// noise stay light.
	int histogram[256] = {};
	for (int y = 0; y < grey_.rows; y += 2) {
		const uchar *row = grey_.ptr<uchar>(y);
		for (int x = 0; x < grey_.cols; x += 2)
			++histogram[row[x]];
	}
	const int counted = ((grey_.rows + 1) / 2) * ((grey_.cols + 1) / 2);
	int low = 0;
	int high = 255;
	for (int sum = 0; low < 255 && (sum += histogram[low]) < counted / 20;)
		++low;
	for (int sum = 0; high > 0 && (sum += histogram[high]) < counted / 20;)
		--high;
	margin_ = std::max(3, (high - low) / 8);
}

bool GridCrop::Read(int mask, const Budget &budget, std::string &text,
                    std::array<cv::Point2f, 4> &corners) const
{
	if (grey_.empty() || mask < 0 || mask >= kGridMasks || budget.spent())
		return false;
	// Two thresholds: over an eighth of the crop (uneven light), and over a third (large
	// modules, blur).
	constexpr int kDivisors[kGridMasks] = {8, 3};
	const int side = std::min(grey_.cols, grey_.rows);
	const cv::Mat dark = DarkMask(grey_, std::max(6, side / kDivisors[mask]), margin_);
	std::array<cv::Point2d, 4> found;
	if (!ReadMask(grey_, dark, middle_, budget, text, found))
		return false;
	for (size_t i = 0; i < 4; ++i)
		corners[i] = cv::Point2f(static_cast<float>((found[i].x + 0.5) / scale_ - 0.5),
		                         static_cast<float>((found[i].y + 0.5) / scale_ - 0.5));
	return true;
}

} // namespace vimbrel::zeda

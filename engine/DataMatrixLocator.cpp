// Data Matrix locator: blobs of module texture on a reduced image, decoded crop by crop.
#include "DataMatrixLocator.h"

#include "ImageOps.h"
#include "ModuleBlocks.h"
#include "Zeda.h"

#include <ZXing/ReadBarcode.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <mutex>

namespace vimbrel::zeda {

namespace {

// Symbols from about 20 to 1000 pixels a side, in full-size pixels (bigger ones fill the picture
// and are read from the whole of it).
constexpr double kMinSide = 20;
constexpr double kMaxSide = 1000;
// Rectangular symbols run from 8 x 18 to 8 x 144 modules; a blob longer than a square one must
// show module edges both along and across it, which bars and lines of print do not.
constexpr double kSquareAspect = 1.6;
constexpr double kMaxAspect = 20;
constexpr double kMinEdgeBalance = 0.3;
constexpr double kMinFill = 0.55;
// The middle of a blob, without the outline of the label or picture the code sits on.
constexpr float kInnerPart = 0.7F;
// Large symbols with big or blurred modules show texture only when reduced further.
constexpr int kCoarseStep = 4;
constexpr double kCoarseMinSide = 100;
constexpr double kCoarseMaxSide = 2400;
// A frame with more candidates than this is mostly texture; the largest are tried.
constexpr size_t kMaxCandidates = 48;

ZXing::DecodeHints DataMatrixHints()
{
	ZXing::DecodeHints hints;
	hints.setFormats(ZXing::BarcodeFormat::DataMatrix)
	    .setTryHarder(true)
	    .setTryRotate(true)
	    .setTryDownscale(false)
	    .setBinarizer(ZXing::Binarizer::LocalAverage)
	    .setMaxNumberOfSymbols(1);
	return hints;
}

// Decodes one crop; corners are mapped back through `toFrame` (crop -> frame, 2x3 affine).
bool DecodeCrop(const cv::Mat &crop, const cv::Matx23d &toFrame, Symbol &symbol)
{
	const ZXing::ImageView view(crop.ptr<uint8_t>(), crop.cols, crop.rows,
	                            ZXing::ImageFormat::Lum, static_cast<int>(crop.step[0]));
	const ZXing::Results results = ZXing::ReadBarcodes(view, DataMatrixHints());
	for (const ZXing::Result &result : results) {
		if (result.format() != ZXing::BarcodeFormat::DataMatrix || result.error())
			continue;
		symbol.type = ZEDA_TYPE_DATAMATRIX;
		symbol.text = result.text();
		for (size_t i = 0; i < 4; ++i) {
			const cv::Vec3d p(result.position()[static_cast<int>(i)].x,
			                  result.position()[static_cast<int>(i)].y, 1.0);
			const cv::Vec2d q = toFrame * p;
			symbol.corners[i] = {static_cast<int>(std::lround(q[0])),
			                     static_cast<int>(std::lround(q[1]))};
		}
		return true;
	}
	return false;
}

// Below this side a candidate is enlarged for the reader; above this size it is reduced by whole
// blocks towards it, which leaves three pixels a module or more to the largest symbol.
constexpr float kSmallSide = 80;
constexpr float kReducedSide = 432;

// Within this many degrees of a right angle a candidate counts as upright.
constexpr double kUprightTolerance = 3;

bool NearRightAngle(double degrees)
{
	const double off = std::fmod(std::abs(degrees), 90.0);
	return std::min(off, 90.0 - off) < kUprightTolerance;
}

cv::Matx33d Square(const cv::Matx23d &m)
{
	return {m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), 0, 0, 1};
}

cv::Matx23d Affine(const cv::Matx33d &m)
{
	return {m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2)};
}

// Grey-level changes along the rectangle's long side against those across it, the weaker over the
// stronger: near 0 for bars, which change only one way, and well above for a grid of modules.
double EdgeBalance(const cv::Mat &frame, const cv::RotatedRect &rect)
{
	const cv::Rect box = rect.boundingRect() & cv::Rect(1, 1, frame.cols - 2, frame.rows - 2);
	if (box.width < 2 || box.height < 2)
		return 0;
	const bool wide = rect.size.width >= rect.size.height;
	const double angle = (rect.angle + (wide ? 0.0 : 90.0)) * CV_PI / 180.0;
	const double ux = std::cos(angle);
	const double uy = std::sin(angle);
	const int step = std::max(1, std::max(box.width, box.height) / 128);
	const double halfLong = std::max(rect.size.width, rect.size.height) / 2.0;
	const double halfShort = std::min(rect.size.width, rect.size.height) / 2.0;
	double along = 0;
	double across = 0;
	for (int y = box.y; y < box.y + box.height; y += step) {
		const uchar *row = frame.ptr<uchar>(y);
		for (int x = box.x; x < box.x + box.width; x += step) {
			const double dx = x - rect.center.x;
			const double dy = y - rect.center.y;
			if (std::abs(dx * ux + dy * uy) > halfLong || std::abs(dy * ux - dx * uy) > halfShort)
				continue;
			const double gx = row[x + 1] - row[x - 1];
			const double gy = frame.ptr<uchar>(y + 1)[x] - frame.ptr<uchar>(y - 1)[x];
			const double a = gx * ux + gy * uy;
			const double c = -gx * uy + gy * ux;
			along += a * a;
			across += c * c;
		}
	}
	const double stronger = std::max(along, across);
	return stronger > 0 ? std::min(along, across) / stronger : 0;
}

bool Inside(const Symbol &symbol, const cv::Point2f &point)
{
	std::vector<cv::Point> quad;
	for (const Point &p : symbol.corners)
		quad.emplace_back(p.x, p.y);
	return cv::pointPolygonTest(quad, point, false) >= 0;
}

cv::Point2f Centre(const Symbol &symbol)
{
	float x = 0;
	float y = 0;
	for (const Point &p : symbol.corners) {
		x += static_cast<float>(p.x);
		y += static_cast<float>(p.y);
	}
	return {x / 4, y / 4};
}

} // namespace

namespace {

// The textured blobs of `small`, the frame reduced `scale` times, of minSide to maxSide
// full-size pixels a side.
void AddRegions(const cv::Mat &frame, const cv::Mat &small, int scale, double minSide,
                double maxSide, std::vector<TexturedRegion> &regions)
{
	// Module edges everywhere inside a symbol: a textured blob once closed.
	cv::Mat edges = RankFilter(small, 3, true);
	const cv::Mat darkest = RankFilter(small, 3, false);
	const int w = edges.cols; // a local, so that the loop below vectorises
	for (int y = 0; y < edges.rows; ++y) {
		uchar *e = edges.ptr<uchar>(y);
		const uchar *d = darkest.ptr<uchar>(y);
		for (int x = 0; x < w; ++x)
			e[x] = static_cast<uchar>(e[x] - d[x]);
	}
	const int level = std::max(OtsuLevel(edges), 24);
	cv::Mat mask = Binarize(edges, level);
	mask = RankFilter(RankFilter(mask, 5, true), 5, false); // close
	mask = RankFilter(RankFilter(mask, 3, false), 3, true); // open

	const double smallMin = minSide / scale;
	const std::vector<std::vector<cv::Point>> blobs =
	    Blobs(mask, static_cast<size_t>(smallMin * smallMin * kMinFill),
	          static_cast<size_t>(maxSide * maxSide / (scale * scale)));
	for (const auto &blob : blobs) {
		cv::RotatedRect r = cv::minAreaRect(blob);
		r.size += cv::Size2f(1, 1); // pixel centres to pixel edges
		const double a = std::max(r.size.width, r.size.height) * scale;
		const double b = std::min(r.size.width, r.size.height) * scale;
		if (b < minSide || a > maxSide || a > b * kMaxAspect)
			continue;
		const double fill = static_cast<double>(blob.size()) * scale * scale / (a * b);
		if (fill < kMinFill)
			continue;
		const cv::RotatedRect rect(r.center * static_cast<float>(scale),
		                           r.size * static_cast<float>(scale), r.angle);
		// Measured here for the locator's long blobs only; the second look measures the few
		// regions it takes.
		const double balance = a > b * kSquareAspect ? EdgeBalance(frame, rect) : -1;
		regions.push_back({rect, a * b, balance, -1});
	}
}

bool ByArea(const TexturedRegion &x, const TexturedRegion &y)
{
	return x.area > y.area;
}

std::atomic<size_t> searches{0};

} // namespace

size_t TexturedRegionSearches()
{
	return searches.load();
}

std::vector<TexturedRegion> FindTexturedRegions(const unsigned char *image, int width, int height,
                                                std::vector<TexturedRegion> *coarse)
{
	searches.fetch_add(1);
	const cv::Mat frame(height, width, CV_8U, const_cast<unsigned char *>(image));
	const int shorter = std::min(width, height);
	const int scale = shorter >= 1600 ? 4 : shorter >= 600 ? 2 : 1;
	const cv::Mat small = Shrink(frame, scale);
	std::vector<TexturedRegion> regions;
	AddRegions(frame, small, scale, kMinSide, kMaxSide, regions);
	std::sort(regions.begin(), regions.end(), ByArea);
	if (coarse) {
		coarse->clear();
		if (small.cols >= 4 * kCoarseStep && small.rows >= 4 * kCoarseStep)
			AddRegions(frame, Shrink(small, kCoarseStep), scale * kCoarseStep,
			           kCoarseMinSide, kCoarseMaxSide, *coarse);
		std::sort(coarse->begin(), coarse->end(), ByArea);
	}
	return regions;
}

void MeasureBalance(const unsigned char *image, int width, int height, TexturedRegion &region)
{
	const cv::Mat frame(height, width, CV_8U, const_cast<unsigned char *>(image));
	if (region.edgeBalance < 0)
		region.edgeBalance = EdgeBalance(frame, region.rect);
	if (region.innerBalance < 0)
		region.innerBalance = EdgeBalance(
		    frame, cv::RotatedRect(region.rect.center, region.rect.size * kInnerPart,
		                           region.rect.angle));
}

std::vector<Symbol> ReadDataMatrix(const unsigned char *image, int width, int height)
{
	return ReadDataMatrix(image, width, height, FindTexturedRegions(image, width, height),
	                      FindModuleBlocks(image, width, height));
}

namespace
{

// The margin about a candidate of this longer side in its crop, in full-size pixels.
int CropMargin(float side)
{
	return static_cast<int>(side * 0.3F) + 8;
}

// The crop handed to the readers for a candidate: its bounding box with a margin, the frame's
// edge pixels repeated beyond the frame. Empty when little of it lies in the frame.
cv::Mat CropAround(const cv::Mat &frame, const cv::RotatedRect &rect, cv::Rect &box)
{
	const cv::Rect whole(0, 0, frame.cols, frame.rows);
	const int margin = CropMargin(std::max(rect.size.width, rect.size.height));
	box = rect.boundingRect() + cv::Size(2 * margin, 2 * margin) - cv::Point(margin, margin);
	if ((box & whole).width < 16 || (box & whole).height < 16)
		return {};
	// ZXing-cpp looks along the crop's centre lines: a candidate at the frame's edge stays in
	// the middle of its crop.
	return (box & whole) == box
	           ? frame(box)
	           : Warp(frame, cv::Matx23d(1, 0, box.x, 0, 1, box.y), box.size());
}

// Reads one candidate from its crop: as found, then turned upright, and mirrored when it is
// rectangular. False when the crop lies mostly outside the frame or nothing was read.
bool ReadCandidate(const cv::Mat &frame, const cv::RotatedRect &rect, Symbol &symbol)
{
	cv::Rect box;
	cv::Mat crop = CropAround(frame, rect, box);
	if (crop.empty())
		return false;
	// A large candidate is read at a few pixels a module: a symbol's modules are at most a
	// 144th of its side.
	const float longer = std::max(rect.size.width, rect.size.height);
	const int reduce = std::max(1, static_cast<int>(longer / kReducedSide));
	if (reduce > 1)
		crop = Shrink(crop, reduce);
	const float side = longer / static_cast<float>(reduce);
	const cv::Matx23d shift(reduce, 0, box.x, 0, reduce, box.y);
	if (DecodeCrop(crop, shift, symbol))
		return true;
	// Turned upright about the crop's centre, then mapped back the same way; a small symbol
	// also enlarged, so that its modules keep their shape through the turn. Upright, the
	// candidate needs only the margin it had in its crop: the corners the turn brings in are
	// left out.
	const cv::Point2f centre(crop.cols / 2.0F, crop.rows / 2.0F);
	const cv::Matx23d turn(cv::getRotationMatrix2D(centre, rect.angle, 1.0));
	cv::Matx23d back;
	cv::invertAffineTransform(turn, back);
	const double enlarge = side < kSmallSide ? 2.0 : 1.0;
	const double margin = 2.0 * CropMargin(longer) / reduce;
	const double uprightWidth = std::min<double>(crop.cols, rect.size.width / reduce + margin);
	const double uprightHeight =
	    std::min<double>(crop.rows, rect.size.height / reduce + margin);
	const cv::Size size(static_cast<int>(uprightWidth * enlarge),
	                    static_cast<int>(uprightHeight * enlarge));
	const cv::Matx33d shrink(1 / enlarge, 0, (crop.cols - uprightWidth) / 2, 0, 1 / enlarge,
	                         (crop.rows - uprightHeight) / 2, 0, 0, 1);
	const cv::Matx33d toCrop = Square(back) * shrink;
	const cv::Matx33d toWhole = Square(shift) * toCrop;
	// A turn by a few degrees from a right angle gives the reader the picture it just failed
	// on (it tries the right angles itself): that read is passed over.
	if (!NearRightAngle(rect.angle) &&
	    DecodeCrop(Warp(crop, Affine(toCrop), size), Affine(toWhole), symbol))
		return true;
	// ZXing-cpp reads mirrored square symbols but not mirrored rectangular ones.
	if (rect.size.width >= rect.size.height * kSquareAspect ||
	    rect.size.height >= rect.size.width * kSquareAspect) {
		const cv::Matx33d mirror(-1, 0, size.width - 1, 0, 1, 0, 0, 0, 1);
		return DecodeCrop(Warp(crop, Affine(toCrop * mirror), size),
		                  Affine(toWhole * mirror), symbol);
	}
	return false;
}

} // namespace

bool SymbolShaped(const TexturedRegion &region)
{
	const float a = std::max(region.rect.size.width, region.rect.size.height);
	const float b = std::min(region.rect.size.width, region.rect.size.height);
	return a <= b * kSquareAspect || region.edgeBalance >= kMinEdgeBalance;
}

std::vector<Symbol> ReadDataMatrix(const unsigned char *image, int width, int height,
                                   const std::vector<TexturedRegion> &regions,
                                   const std::vector<cv::RotatedRect> &moduleBlocks,
                                   std::vector<cv::RotatedRect> *missed, const Budget &budget,
                                   RegionMemory *memory, int threads)
{
	const cv::Mat frame(height, width, CV_8U, const_cast<unsigned char *>(image));
	struct Candidate {
		cv::RotatedRect rect; // full-size pixels
		double area;
	};
	std::vector<Candidate> candidates;
	for (const TexturedRegion &region : regions)
		if (SymbolShaped(region))
			candidates.push_back({region.rect, region.area});
	std::sort(candidates.begin(), candidates.end(),
	          [](const Candidate &x, const Candidate &y) { return x.area > y.area; });
	if (candidates.size() > kMaxCandidates)
		candidates.resize(kMaxCandidates);
	// Symbols on a page or label of print merge with the text around them into blobs of no
	// symbol's shape: the blocks of module texture are read first. Those not read are left for
	// the grid after the texture blobs, whose order decides the grid reads as before.
	// A block that a texture blob already outlines (its centre on the blob, the blob not much
	// larger) is that blob's candidate, read once.
	const auto outlined = [&](const cv::RotatedRect &block) {
		const float side = std::max(block.size.width, block.size.height);
		return std::any_of(candidates.begin(), candidates.end(), [&](const Candidate &c) {
			cv::Point2f corners[4];
			c.rect.points(corners);
			const std::vector<cv::Point2f> area(corners, corners + 4);
			return std::max(c.rect.size.width, c.rect.size.height) <= side * kSquareAspect &&
			       cv::pointPolygonTest(area, block.center, false) >= 0;
		});
	};
	std::vector<Candidate> blocks;
	for (const cv::RotatedRect &block : moduleBlocks)
		if (!outlined(block) && EdgeBalance(frame, block) >= kMinEdgeBalance)
			blocks.push_back({block, -1});
	const size_t firstRegion = blocks.size();
	candidates.insert(candidates.begin(), blocks.begin(), blocks.end());
	std::vector<cv::RotatedRect> missedBlocks;

	// Candidates that gave nothing in the last frames and look the same rest; the others are
	// read on `threads` threads, each with its share of the budget, and the outcomes are taken
	// in the candidates' order.
	enum class Outcome { Unread, Read, Failed };
	std::vector<Outcome> outcomes(candidates.size(), Outcome::Unread);
	std::vector<Symbol> readAt(candidates.size());
	std::vector<bool> resting(candidates.size(), false);
	if (memory)
		for (size_t index = 0; index < candidates.size(); ++index)
			resting[index] = memory->skip(frame, candidates[index].rect);
	std::mutex readMutex;
	std::vector<Symbol> symbols; /* guarded by readMutex */
	std::atomic<size_t> next{0};
	const Budget::Share share = budget.shareOut(std::max(1, threads));
	const auto readSome = [&] {
		const Budget own = Budget::Start(share);
		for (size_t index; (index = next++) < candidates.size();) {
			if (own.spent())
				break;
			const Candidate &candidate = candidates[index];
			if (resting[index])
				continue;
			{
				const std::lock_guard lock(readMutex);
				if (std::any_of(symbols.begin(), symbols.end(),
				                [&](const Symbol &s) {
					                return Inside(s, candidate.rect.center);
				                }))
					continue;
			}
			Symbol symbol;
			if (!ReadCandidate(frame, candidate.rect, symbol)) {
				outcomes[index] = Outcome::Failed;
				continue;
			}
			outcomes[index] = Outcome::Read;
			readAt[index] = symbol;
			const std::lock_guard lock(readMutex);
			symbols.push_back(std::move(symbol));
		}
	};
	{
		std::vector<std::future<void>> others;
		for (int t = 1; t < threads; ++t)
			others.push_back(std::async(std::launch::async, readSome));
		readSome();
		for (std::future<void> &other : others)
			other.get();
	}
	symbols.clear();
	for (size_t index = 0; index < candidates.size(); ++index) {
		if (outcomes[index] == Outcome::Read) {
			symbols.push_back(std::move(readAt[index]));
			continue;
		}
		if (outcomes[index] != Outcome::Failed)
			continue;
		if (memory)
			memory->failed(frame, candidates[index].rect);
		if (missed && index < firstRegion)
			missedBlocks.push_back(candidates[index].rect);
		else if (missed)
			missed->push_back(candidates[index].rect);
	}
	if (missed)
		missed->insert(missed->end(), missedBlocks.begin(), missedBlocks.end());
	// Overlapping candidates may read one symbol twice.
	std::vector<Symbol> unique;
	for (Symbol &s : symbols) {
		const cv::Point2f c = Centre(s);
		if (std::none_of(unique.begin(), unique.end(),
		                 [&](const Symbol &u) { return Inside(u, c); }))
			unique.push_back(std::move(s));
	}
	return unique;
}

} // namespace vimbrel::zeda

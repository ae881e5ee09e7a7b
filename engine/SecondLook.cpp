#include "SecondLook.h"

#include "GridVerdicts.h"
#include "ImageOps.h"
#include "SharedReads.h"
#include "Zeda.h"

#include <ZXing/ReadBarcode.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>

namespace vimbrel::zeda {

namespace {

using ZXing::BarcodeFormat;

// Regions looked at again per picture: each costs a few reads of its crop.
constexpr size_t kMaxRegions = 6;
// Regions listed beyond those, for those a code read in another one covers.
constexpr size_t kSpareRegions = 4;
// Regions whose edges run mostly one way are bars; above the lower bound they may be modules.
constexpr double kBarsBelow = 0.3;
constexpr double kModulesAbove = 0.15;
// A crop is halved only when its modules can bear it, doubled only while it stays small; a
// larger crop is read halved throughout (its modules are big, or it is print).
constexpr int kMinSideToHalve = 100;
constexpr int kMaxSideToDouble = 600;
constexpr int kMaxSideAsIs = 800;
// QR and Micro QR are square, give or take a slant; longer module texture can only be a
// rectangular Data Matrix (PDF417 1.4 reads as it is), or print.
constexpr float kSquareAspect = 1.6F;

enum class Picture { AsIs, Inverted, Halved, Doubled, MeanThreshold };

struct Pass {
	Picture picture;
	ZXing::Binarizer binarizer;
	bool forBars; // else square module texture only
	bool forLong; // rectangular Data Matrix, whose blobs are mostly lines of print
};

// The first read already used the local-average binarizer on the picture as it is. Square
// module texture gets every pass; the others the passes that find what 1.4 misses in them.
constexpr Pass kPasses[] = {
    {Picture::AsIs, ZXing::Binarizer::GlobalHistogram, true, true},
    {Picture::Inverted, ZXing::Binarizer::LocalAverage, false, true},
    {Picture::Halved, ZXing::Binarizer::LocalAverage, true, false},
    {Picture::Halved, ZXing::Binarizer::GlobalHistogram, false, false},
    {Picture::Doubled, ZXing::Binarizer::LocalAverage, true, false},
    {Picture::Doubled, ZXing::Binarizer::GlobalHistogram, false, false},
    {Picture::MeanThreshold, ZXing::Binarizer::BoolCast, true, false},
};

cv::Point2f Centre(const Symbol &symbol)
{
	cv::Point2f c(0, 0);
	for (const Point &p : symbol.corners)
		c += cv::Point2f(static_cast<float>(p.x) / 4, static_cast<float>(p.y) / 4);
	return c;
}

// True when a decoded symbol lies on the region: the region's centre on the symbol, or the
// symbol's centre in the region (a linear code's position may be a thin band of scan lines).
bool Covered(const TexturedRegion &region, const std::vector<Symbol> &found)
{
	cv::Point2f corners[4];
	region.rect.points(corners);
	const std::vector<cv::Point2f> area(corners, corners + 4);
	return std::any_of(found.begin(), found.end(), [&](const Symbol &symbol) {
		if (symbol.type == ZEDA_TYPE_NONE)
			return false;
		std::vector<cv::Point2f> quad;
		for (const Point &p : symbol.corners)
			quad.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
		return cv::pointPolygonTest(quad, region.rect.center, false) >= 0 ||
		       cv::pointPolygonTest(area, Centre(symbol), false) >= 0;
	});
}

// White where a pixel is lighter than the mean of a square around it an eighth of the region's
// longer side wide, less a small margin: one level over a whole code, through glare and shadow.
cv::Mat MeanThreshold(const cv::Mat &grey, int regionSide)
{
	const int radius = std::max(7, regionSide / 16);
	constexpr int kMargin = 5;
	const int w = grey.cols;
	const int h = grey.rows;
	std::vector<int64_t> sums(static_cast<size_t>(w + 1) * static_cast<size_t>(h + 1), 0);
	const auto at = [&](int x, int y) -> int64_t & {
		return sums[static_cast<size_t>(y) * static_cast<size_t>(w + 1) + static_cast<size_t>(x)];
	};
	for (int y = 0; y < h; ++y) {
		const uchar *row = grey.ptr<uchar>(y);
		int64_t line = 0;
		for (int x = 0; x < w; ++x) {
			line += row[x];
			at(x + 1, y + 1) = at(x + 1, y) + line;
		}
	}
	cv::Mat out(h, w, CV_8U);
	for (int y = 0; y < h; ++y) {
		const int y0 = std::max(0, y - radius);
		const int y1 = std::min(h, y + radius + 1);
		const uchar *row = grey.ptr<uchar>(y);
		uchar *o = out.ptr<uchar>(y);
		for (int x = 0; x < w; ++x) {
			const int x0 = std::max(0, x - radius);
			const int x1 = std::min(w, x + radius + 1);
			const int64_t sum = at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
			const int64_t count = static_cast<int64_t>(x1 - x0) * (y1 - y0);
			o[x] = static_cast<int64_t>(row[x] + kMargin) * count > sum ? 255 : 0;
		}
	}
	return out;
}

// The crop as one pass wants it, and the factor from its pixels back to the crop's; an empty
// picture when the pass does not suit the crop's size.
cv::Mat PictureFor(const cv::Mat &crop, int regionSide, Picture picture, double &factor)
{
	factor = 1;
	switch (picture) {
	case Picture::AsIs:
		return crop;
	case Picture::Inverted:
		return 255 - crop;
	case Picture::Halved:
		if (std::min(crop.cols, crop.rows) < kMinSideToHalve)
			return {};
		factor = 2;
		return Shrink(crop, 2);
	case Picture::Doubled:
		if (std::max(crop.cols, crop.rows) > kMaxSideToDouble)
			return {};
		factor = 0.5;
		return Warp(crop, cv::Matx23d(0.5, 0, 0, 0, 0.5, 0), crop.size() * 2);
	case Picture::MeanThreshold:
		return MeanThreshold(crop, regionSide);
	}
	return {};
}

// Where a crop's pixels lie in the frame, and the region's longer side in the crop's pixels.
struct Placement {
	cv::Point origin;
	double scale;
	int regionSide;
};

// The codes of `formats` that one pass reads in the crop, in the frame's pixels.
std::vector<Symbol> ReadCrop(const cv::Mat &crop, const Placement &placement,
                             ZXing::BarcodeFormats formats, bool linear, const Pass &pass)
{
	double factor = 1;
	cv::Mat picture = PictureFor(crop, placement.regionSide, pass.picture, factor);
	std::vector<Symbol> symbols;
	if (picture.empty())
		return symbols;
	if (!picture.isContinuous())
		picture = picture.clone();
	ZXing::DecodeHints hints;
	// One linear code per read: 1.4 aborts when one read meets identical linear codes.
	hints.setFormats(formats)
	    .setTryHarder(true)
	    .setTryRotate(true)
	    .setTryDownscale(false)
	    .setBinarizer(pass.binarizer)
	    .setMaxNumberOfSymbols(linear ? 1 : 0xff);
	const ZXing::Results results = ZXing::ReadBarcodes(
	    ZXing::ImageView(picture.data, picture.cols, picture.rows, ZXing::ImageFormat::Lum),
	    hints);
	for (const ZXing::Result &result : results) {
		if (!result.isValid() || result.error())
			continue;
		Symbol symbol;
		symbol.type = ZEDA_TYPE_NONE;
		for (const auto &[type, format] :
		     {std::pair{ZEDA_TYPE_EAN13, BarcodeFormat::EAN13},
		      std::pair{ZEDA_TYPE_CODE128, BarcodeFormat::Code128},
		      std::pair{ZEDA_TYPE_CODE39, BarcodeFormat::Code39},
		      std::pair{ZEDA_TYPE_CODE93, BarcodeFormat::Code93},
		      std::pair{ZEDA_TYPE_ITF, BarcodeFormat::ITF},
		      std::pair{ZEDA_TYPE_QR, BarcodeFormat::QRCode},
		      std::pair{ZEDA_TYPE_MICROQR, BarcodeFormat::MicroQRCode},
		      std::pair{ZEDA_TYPE_PDF417, BarcodeFormat::PDF417},
		      std::pair{ZEDA_TYPE_DATAMATRIX, BarcodeFormat::DataMatrix}})
			if (result.format() == format)
				symbol.type = type;
		if (symbol.type == ZEDA_TYPE_NONE)
			continue;
		symbol.text = result.text();
		for (size_t i = 0; i < 4; ++i) {
			const ZXing::PointI p = result.position()[static_cast<int>(i)];
			const double scale = factor * placement.scale;
			symbol.corners[i] = {placement.origin.x + static_cast<int>(p.x * scale),
			                     placement.origin.y + static_cast<int>(p.y * scale)};
		}
		symbols.push_back(std::move(symbol));
	}
	return symbols;
}

// A linear code read on a few scan lines has a thin box: boxes count as one place when they
// come within a quarter of the code's length of each other.
bool Known(const std::vector<Symbol> &symbols, const Symbol &symbol)
{
	Box box = BoundingBox(symbol);
	const int slack = std::max(box.right - box.left, box.bottom - box.top) / 4;
	box = {box.left - slack, box.top - slack, box.right + slack, box.bottom + slack};
	return std::any_of(symbols.begin(), symbols.end(), [&](const Symbol &other) {
		return other.text == symbol.text && Overlap(BoundingBox(other), box);
	});
}

} // namespace

std::vector<Symbol> ReadMissedRegions(const unsigned char *upright, int width, int height,
                                      ZXing::BarcodeFormats matrix, ZXing::BarcodeFormats linear,
                                      const std::vector<TexturedRegion> &regions,
                                      const std::vector<Symbol> &found, const Budget &budget,
                                      RegionMemory *memory, int threads,
                                      GridVerdicts *gridVerdicts)
{
	const cv::Mat frame(height, width, CV_8U, const_cast<unsigned char *>(upright));
	const cv::Rect whole(0, 0, width, height);
	// The regions worth a look, in order: a few more than are looked at, for those a code read
	// in another one covers.
	struct Look {
		const TexturedRegion *region;
		ZXing::BarcodeFormats formats;
		bool square;
		bool large;
		cv::Rect box;
		cv::Mat crop;
		Placement placement;
	};
	std::vector<Look> looks;
	for (const TexturedRegion &region : regions) {
		if (looks.size() == kMaxRegions + kSpareRegions)
			break;
		if (Covered(region, found))
			continue;
		TexturedRegion measured = region;
		MeasureBalance(upright, width, height, measured);
		const float longer = std::max(region.rect.size.width, region.rect.size.height);
		const float shorter = std::min(region.rect.size.width, region.rect.size.height);
		const bool square = longer <= shorter * kSquareAspect;
		ZXing::BarcodeFormats formats;
		const double balance = std::min(measured.edgeBalance, measured.innerBalance);
		if (balance < kBarsBelow)
			formats |= linear;
		if (balance > kModulesAbove)
			formats |= square ? matrix
			                  : matrix & ZXing::BarcodeFormats(BarcodeFormat::DataMatrix);
		if (formats.empty() || (memory && memory->skip(frame, region.rect)))
			continue;
		const int margin = static_cast<int>(longer * 0.25F) + 8;
		const cv::Rect box = (region.rect.boundingRect() + cv::Size(2 * margin, 2 * margin) -
		                      cv::Point(margin, margin)) &
		                     whole;
		if (box.width < 16 || box.height < 16)
			continue;
		const bool large = std::max(box.width, box.height) > kMaxSideAsIs;
		looks.push_back({&region, formats, square, large, box, {},
		                 {box.tl(), large ? 2.0 : 1.0, static_cast<int>(longer) / (large ? 2 : 1)}});
	}

	// Every pass of every region is one read, taken in the order one thread would read them
	// (a budget that ends early leaves the same regions unread) on several threads: a region's
	// passes run side by side. Whether a region is looked at is settled region by region in
	// order, by its first pass. Once a pass gives a code new to the frame, the region's later
	// passes are not begun. A pass of a doubled picture costs as much as the others
	// together: it waits for the region's cheaper passes under way, which often read the code.
	constexpr size_t passes = std::size(kPasses);
	struct Region {
		bool begun = false;
		bool givenUp = false; // the grid read a code there
		bool done = false;
		int cheapUnderWay = 0;
	};
	std::mutex stateMutex;
	std::condition_variable stateChanged;
	std::vector<Region> states(looks.size()); /* guarded by stateMutex */
	std::vector<Symbol> readSoFar;            /* guarded by stateMutex */
	size_t settledRegions = 0;                /* guarded by stateMutex */
	std::vector<std::once_flag> cropped(looks.size());
	std::vector<std::vector<Symbol>> readBy(looks.size() * passes);
	const auto sizeOf = [&](size_t index) -> int64_t {
		const Look &look = looks[index / passes];
		const int64_t pixels = static_cast<int64_t>(look.box.area()) / (look.large ? 4 : 1);
		switch (kPasses[index % passes].picture) {
		case Picture::Halved:
			return pixels / 4;
		case Picture::Doubled:
			return pixels * 4;
		default:
			return pixels;
		}
	};
	// The first pass of a region settles it once the regions before it are settled; it applies
	// to every region. Looked at are a few regions at most, not where an earlier region read a
	// code: nor where the grid reader beside us reads one, which gives up a region begun before
	// and its turn goes to the next. A region beyond the few waits while the grid may still do
	// that.
	const auto settle = [&](size_t at) {
		std::unique_lock lock(stateMutex);
		stateChanged.wait(lock, [&] { return settledRegions == at; });
		// However this ends, the next region's turn comes.
		struct Next {
			std::unique_lock<std::mutex> &lock;
			size_t &settled;
			std::condition_variable &changed;
			~Next()
			{
				if (!lock.owns_lock())
					lock.lock();
				++settled;
				changed.notify_all();
			}
		} next{lock, settledRegions, stateChanged};
		Region &state = states[at];
		for (;;) {
			uint64_t changes = 0;
			const std::vector<Symbol> gridReads =
			    gridVerdicts ? gridVerdicts->reads(changes) : std::vector<Symbol>{};
			size_t active = 0;
			bool mayGiveUp = false;
			for (size_t before = 0; before < at; ++before) {
				Region &earlier = states[before];
				if (!earlier.begun || earlier.givenUp)
					continue;
				if (Covered(*looks[before].region, gridReads)) {
					earlier.givenUp = true;
					earlier.done = true;
					continue;
				}
				++active;
				mayGiveUp = mayGiveUp || (gridVerdicts && gridVerdicts->pendingOn(looks[before].box));
			}
			if (Covered(*looks[at].region, readSoFar) ||
			    Covered(*looks[at].region, gridReads)) {
				state.done = true;
				return;
			}
			if (active < kMaxRegions) {
				state.begun = true;
				return;
			}
			if (!mayGiveUp) {
				state.done = true;
				return;
			}
			lock.unlock();
			gridVerdicts->waitPast(changes);
			lock.lock();
		}
	};
	const auto readPass = [&](size_t index, const Budget &) {
		const size_t at = index / passes;
		const size_t p = index % passes;
		const Pass &pass = kPasses[p];
		Look &look = looks[at];
		if (p == 0)
			settle(at);
		if (look.large && pass.picture == Picture::Halved)
			return ReadStep::Passed;
		// As PictureFor: the crop is halved when large, dropping an odd row or column.
		const int cropSide = std::max(look.box.width, look.box.height) / (look.large ? 2 : 1);
		if (pass.picture == Picture::Doubled && cropSide > kMaxSideToDouble)
			return ReadStep::Passed;
		const bool bars = !(look.formats & linear).empty() && pass.forBars;
		const bool modules = !(look.formats & matrix).empty() && (look.square || pass.forLong);
		if (!bars && !modules)
			return ReadStep::Passed;
		const bool cheap = pass.picture != Picture::Doubled;
		{
			std::unique_lock lock(stateMutex);
			Region &state = states[at];
			// The first pass, begun before this one, settles the region without waiting for
			// this one; a doubled picture's pass waits for the cheaper ones begun before it,
			// which wait for nothing once the region is settled.
			stateChanged.wait(lock, [&] {
				return settledRegions > at && (cheap || state.cheapUnderWay == 0);
			});
			if (state.done)
				return ReadStep::Passed;
			if (cheap)
				++state.cheapUnderWay;
		}
		// Ends the pass under way, also when a read throws.
		struct Ending {
			std::mutex &mutex;
			std::condition_variable &ended;
			Region &state;
			bool cheap;
			~Ending()
			{
				if (!cheap)
					return;
				{
					const std::lock_guard lock(mutex);
					--state.cheapUnderWay;
				}
				ended.notify_all();
			}
		} ending{stateMutex, stateChanged, states[at], cheap};
		std::call_once(cropped[at], [&] {
			look.crop = look.large ? Shrink(frame(look.box), 2) : frame(look.box).clone();
		});
		// Linear and matrix formats apart: the one-code limit is for linear reads.
		std::vector<Symbol> symbols;
		if (bars)
			symbols = ReadCrop(look.crop, look.placement, look.formats & linear, true, pass);
		if (modules)
			for (Symbol &s : ReadCrop(look.crop, look.placement, look.formats & matrix, false,
			                          pass))
				symbols.push_back(std::move(s));
		const std::lock_guard lock(stateMutex);
		const bool fresh = std::any_of(symbols.begin(), symbols.end(), [&](const Symbol &s) {
			return !Known(found, s) && !Known(readSoFar, s);
		});
		if (fresh) {
			states[at].done = true;
			readSoFar.insert(readSoFar.end(), symbols.begin(), symbols.end());
		}
		readBy[index] = std::move(symbols);
		return ReadStep::Read;
	};
	ReadShared(looks.size() * passes, std::min(threads, SharedReadThreads(looks.size() * passes)),
	           budget, sizeOf, readPass);

	// The outcomes in the regions' and passes' order, as one thread reading them in turn would
	// take them: a region's first pass that gives a new code is its last.
	std::vector<Symbol> read;
	for (size_t at = 0; at < looks.size(); ++at) {
		if (!states[at].begun || states[at].givenUp)
			continue;
		bool gave = false;
		for (size_t p = 0; p < passes; ++p) {
			std::vector<Symbol> &symbols = readBy[at * passes + p];
			gave = gave || !symbols.empty();
			bool any = false;
			for (Symbol &symbol : symbols) {
				if (Known(found, symbol) || Known(read, symbol))
					continue;
				read.push_back(std::move(symbol));
				any = true;
			}
			if (any)
				break;
		}
		// Passes the budget cut short count too: the next frames' budgets go to the other
		// regions, and this one is read again after them.
		if (memory && !gave)
			memory->failed(frame, looks[at].region->rect);
	}
	return read;
}

} // namespace vimbrel::zeda

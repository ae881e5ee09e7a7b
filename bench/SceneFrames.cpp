// Frame kinds of the scene benchmark, each composed from its seed.
#include "SceneFrames.h"

#include "PackCodes.h"
#include "SceneCompose.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <stdexcept>

namespace vimbrel::bench
{
namespace
{

// Passes a copy through CheckReadsBack and returns it, so a Make call can be wrapped inline.
Code Checked(Code code)
{
	CheckReadsBack(code);
	return code;
}

// Passes a copy through DamageBeyondReading and returns it.
Code Damaged(Code code, Rng &rng)
{
	DamageBeyondReading(code, rng);
	return code;
}

// Tries spots until the item keeps clear of the others; false when the surface is full. Items
// with bars lie near square to the camera, as someone showing them does (a reader's scan lines
// cross bars only a few degrees off); others at any angle.
bool PlaceFree(Composer &c, Rng &rng, const Item &item, double scale, double tilt,
               double degrees = -1, int gap = 24)
{
	// The result of each draw is accepted only when Composer::Free allows it. Callers ignore the
	// return value, so an item that finds no spot is simply left out of the frame.
	for (int attempt = 0; attempt < 400; ++attempt) {
		const double a = degrees >= 0 ? degrees
		                 : item.bars  ? 90 * rng.Int(0, 3) + rng.Uniform(-8, 8)
		                              : rng.Uniform(0, 360);
		const double x = rng.Uniform(0, kSceneWidth), y = rng.Uniform(0, kSceneHeight);
		if (c.Free(item, x, y, a, scale, gap)) {
			c.Place(item, x, y, a, scale, tilt, 0.3);
			return true;
		}
	}
	return false;
}

// A carton face with a pharmacy label on it, sized to the label (sheet pixels).
Item LabelledPack(Rng &rng, int dmPx, int barPx, const Code &dm, const Code &bar)
{
	// PackLabel with a null item only measures the label. The face is then made 8–25% wider and
	// 40–70% taller than the label. The second call prints the label at a random x with 4 px
	// margins, 8 to label.height/3 px above the bottom edge.
	const bool side = rng.Chance(0.3);
	const cv::Size label = PackLabel(nullptr, rng, {}, dmPx, barPx, side, dm, bar);
	Item pack = PackFace(rng, int(label.width * rng.Uniform(1.08, 1.25)),
	                     int(label.height * rng.Uniform(1.4, 1.7)));
	PackLabel(&pack, rng,
	          cv::Point(rng.Int(4, pack.sheet.ink.cols - label.width - 4),
	                    pack.sheet.ink.rows - label.height - rng.Int(8, label.height / 3)),
	          dmPx, barPx, side, dm, bar);
	return pack;
}

// Packs in rows and columns filling a tray, each with a label; `damaged` labels hold nothing.
void Tray(Composer &c, Rng &rng, int cols, int rows, int dmLo, int dmHi, int barLo, int barHi,
          bool damaged)
{
	// Cells share the scene inside a 70 px margin. The rim is drawn straight into the scene before
	// any pack, so packs lie over it.
	const double marginX = 70, marginY = 70;
	const double cellW = (kSceneWidth - 2 * marginX) / cols,
	             cellH = (kSceneHeight - 2 * marginY) / rows;
	// The tray's rim and its ribbed floor.
	cv::rectangle(c.scene(),
	              cv::Rect(int(marginX / 3), int(marginY / 3),
	                       int(kSceneWidth - marginX * 2 / 3),
	                       int(kSceneHeight - marginY * 2 / 3)),
	              cv::Scalar(rng.Uniform(0.5, 0.7)), int(marginX / 3));
	for (int r = 0; r < rows; ++r)
		for (int k = 0; k < cols; ++k) {
			int dmPx = rng.Int(dmLo, dmHi), barPx = rng.Int(barLo, barHi);
			Code dm = MakeGs1DataMatrix(rng), bar = MakeCode128(rng);
			// Damaged trays pass codes through DamageBeyondReading, and others through
			// CheckReadsBack.
			if (damaged) {
				DamageBeyondReading(dm, rng);
				DamageBeyondReading(bar, rng);
			} else {
				CheckReadsBack(dm);
				CheckReadsBack(bar);
			}
			// Sheet pixels are half a frame pixel; turn the pack when the label fits
			// better.
			const int w = int(cellW * 2) - 40, h = int(cellH * 2) - 40;
			bool side = rng.Chance(0.25);
			cv::Size label = PackLabel(nullptr, rng, {}, dmPx, barPx, side, dm, bar);
			auto fits = [&](int fw, int fh) {
				return label.width + 16 <= fw && label.height + 16 <= fh;
			};
			// When the label fits neither way, it falls back to the smallest module sizes and the
			// front layout. It throws only if even that does not fit.
			if (!fits(w, h) && !fits(h, w)) {
				side = false;
				barPx = barLo;
				dmPx = dmLo;
				label = PackLabel(nullptr, rng, {}, dmPx, barPx, side, dm, bar);
				if (!fits(w, h) && !fits(h, w))
					throw std::runtime_error(
					    "a label does not fit the tray's cells");
			}
			// `quarter` starts at an upright or upside-down pack. It adds one quarter turn, with
			// the face dimensions swapped, when the label fits only sideways, or with 30% chance
			// when both ways fit.
			int quarter = rng.Int(0, 1) * 2;
			int fw = w, fh = h;
			if (!fits(w, h) || (fits(h, w) && rng.Chance(0.3))) {
				quarter += 1;
				std::swap(fw, fh);
			}
			Item pack = PackFace(rng, fw, fh);
			// The label's y is drawn from fh/3 down to 8 px above the bottom, so it sits in the
			// lower part. The min keeps the range valid when the label is tall.
			const int lowest = fh - label.height - 8;
			PackLabel(&pack, rng,
			          cv::Point(rng.Int(8, fw - label.width - 8),
			                    rng.Int(std::min(lowest, fh / 3), lowest)),
			          dmPx, barPx, side, dm, bar);
			// Each pack is centred in its cell with up to 8 px of jitter, turned by its quarter
			// plus or minus 3 degrees, with no tilt.
			c.Place(pack, marginX + (k + 0.5) * cellW + rng.Uniform(-8, 8),
			        marginY + (r + 0.5) * cellH + rng.Uniform(-8, 8),
			        quarter * 90 + rng.Uniform(-3, 3), 0.5, 0, 0.35);
		}
}

// A page of print laid over most of the frame (sheet pixels are frame pixels); codes come in
// rows of a delivery note when `rows` is above 0.
Item Page(Rng &rng, int rows, int barPx, int dmPx)
{
	// The page is placed at scale 1, so these sizes are frame pixels.
	const int w = 2950, h = 2200, m = 80;
	Item page(w, h, rng.Uniform(0.86, 0.93));
	Sheet &s = page.sheet;
	const double ink = rng.Uniform(0.05, 0.2);
	PrintLogo(s, rng, cv::Point(m + 60, m + 60), 120, ink);
	PrintText(s, rows ? "Delivery note " + Digits(rng, 8) : Words(rng, 3),
	          cv::Point(m, m + 230), 56, ink, true);
	// A block of small print fills the header's right side in both layouts.
	PrintParagraphs(s, rng, cv::Rect(1500, m, 1300, 260), 34, ink);
	if (rows == 0) {
		// A leaflet: columns of small print, a table among them.
		const int cols = rng.Int(2, 3), colW = (w - 2 * m) / cols;
		for (int k = 0; k < cols; ++k)
			PrintParagraphs(s, rng, cv::Rect(m + k * colW, 420, colW - 60, h - 420 - m),
			                rng.Uniform(26, 40), ink);
		const int tk = rng.Int(0, cols - 1);
		const cv::Rect table(m + tk * colW, rng.Int(900, 1300), colW - 60, 420);
		// The table's light background is painted over the column's text already printed, then
		// ruled.
		s.ink(table).setTo(cv::Scalar(0.9));
		PrintTable(s, rng, table, rng.Int(5, 8), rng.Int(3, 5), ink);
		return page;
	}
	// The delivery note gets a QR in the top right with 5 px modules.
	AddCode(page, Checked(MakeQrCode(rng)), cv::Point(w - m - 300, m), 5, 0, false);
	// Each of the `rows` rows gets an equal share below the header. With 6 rows, each is
	// (2200-420-80)/6 = 283 px. Each row has a rule, three text lines, a Data Matrix, a Code 128
	// with bars 30 modules tall, and small print from x=1850.
	const int top = 420, rowH = (h - top - m) / rows;
	for (int r = 0; r < rows; ++r) {
		const int y = top + r * rowH;
		cv::line(s.ink, cv::Point(m, y), cv::Point(w - m, y), cv::Scalar(ink), 3);
		for (int l = 0; l < 3; ++l)
			PrintText(s, l == 0 ? Words(rng, 2) : Words(rng, rng.Int(2, 4)),
			          cv::Point(m, y + 60 + l * 50), l == 0 ? 34 : 26, ink, l == 0);
		const Code dm = Checked(MakeGs1DataMatrix(rng));
		AddCode(page, dm, cv::Point(900, y + 20), dmPx, 0, false);
		const Code bar = Checked(MakeCode128(rng));
		AddCode(page, bar, cv::Point(1220, y + 30), barPx, barPx * 30, true);
		PrintParagraphs(s, rng, cv::Rect(1850, y + 10, w - m - 1850, rowH - 30), 30, ink);
	}
	return page;
}

// ---------------------------------------------------------------------------------------------

void PlainGrey(Composer &c, Rng &rng, Look &look)
{
	// The surface has faint grain and the light gradient is halved. Eleven stickers are spread
	// with a 120 px gap at scale 0.5, so a module is half the listed size in the frame.
	Surface(c.scene(), rng, rng.Uniform(0.42, 0.58), false, 0.006);
	look.gradient *= 0.5;
	std::vector<std::pair<Code, int>> codes; // code, module in sheet pixels (half frame pixels)
	for (int i = 0; i < 3; ++i)
		codes.emplace_back(Checked(MakeGs1DataMatrix(rng)), 14);
	for (int i = 0; i < 3; ++i)
		codes.emplace_back(Checked(MakeCode128(rng)), 6);
	codes.emplace_back(Checked(MakeQrCode(rng)), rng.Int(8, 10));
	codes.emplace_back(Checked(MakeQrCode(rng)), rng.Int(8, 10));
	codes.emplace_back(Checked(MakeEan13(rng)), 6);
	codes.emplace_back(Checked(MakeMicroQr(rng)), 10);
	for (const auto &[code, px] : codes)
		PlaceFree(c, rng, Sticker(rng, code, px), 0.5, rng.Uniform(0, 15), -1, 120);
}

void PrintPage(Composer &c, Rng &rng, Look &)
{
	Surface(c.scene(), rng, rng.Uniform(0.3, 0.5), false);
	// A delivery note of 6 rows, centred and turned at most 4 degrees.
	const Item page = Page(rng, 6, rng.Int(2, 3), rng.Int(5, 6));
	c.Place(page, kSceneWidth / 2.0, kSceneHeight / 2.0, rng.Uniform(-4, 4), 1.0, 0, 0.3);
}

void Counter(Composer &c, Rng &rng, Look &)
{
	Surface(c.scene(), rng, rng.Uniform(0.35, 0.55), false);
	// A pick list of six lines, each with its Code 128.
	const int barPx = rng.Int(5, 6);
	// The pick list goes in first, while the surface is empty. Items after it may not find room.
	Item list(1150, 1900, rng.Uniform(0.85, 0.93));
	PrintText(list.sheet, "Pick list " + Digits(rng, 6), cv::Point(60, 110), 52, 0.1, true);
	for (int r = 0; r < 6; ++r) {
		const int y = 200 + r * 280;
		PrintText(list.sheet, Words(rng, 3), cv::Point(60, y + 40), 30, 0.12);
		AddCode(list, Checked(MakeCode128(rng)), cv::Point(40, y + 60), barPx, barPx * 26,
		        true);
	}
	PlaceFree(c, rng, list, 0.5, 0);
	for (int i = 0; i < 6; ++i) {
		const Code dm = Checked(MakeGs1DataMatrix(rng)), bar = Checked(MakeCode128(rng));
		PlaceFree(c, rng, LabelledPack(rng, rng.Int(12, 16), rng.Int(5, 6), dm, bar), 0.5,
		          rng.Uniform(0, 8));
	}
	PlaceFree(c, rng, Sticker(rng, Checked(MakeQrCode(rng)), 10), 0.5, rng.Uniform(0, 10));
	PlaceFree(c, rng, Sticker(rng, Checked(MakeEan13(rng)), 6), 0.5, rng.Uniform(0, 10));
	PlaceFree(c, rng, Sticker(rng, Checked(MakeMicroQr(rng)), 10), 0.5, rng.Uniform(0, 10));
	// Two symbols nobody can read: a torn pack code and a smeared label.
	PlaceFree(c, rng, Sticker(rng, Damaged(MakeGs1DataMatrix(rng), rng), 14), 0.5, 0);
	PlaceFree(c, rng, Sticker(rng, Damaged(MakeCode128(rng), rng), 6), 0.5, 0);
}

void Tray24(Composer &c, Rng &rng, Look &)
{
	Surface(c.scene(), rng, rng.Uniform(0.2, 0.35), true, 0.012);
	// A 6 by 4 tray with Data Matrix modules of 10–12 px and 4 px bars.
	Tray(c, rng, 6, 4, 10, 12, 4, 4, false);
}

void DenseTray(Composer &c, Rng &rng, Look &, int index)
{
	Surface(c.scene(), rng, rng.Uniform(0.2, 0.35), true, 0.012);
	// Frames 1 and 2 of this kind give 8 and 9 columns.
	Tray(c, rng, 7 + index, 5, 8, 10, 4, 5, false);
}

void MixedBoxes(Composer &c, Rng &rng, Look &look)
{
	Surface(c.scene(), rng, rng.Uniform(0.35, 0.55), false);
	// These override DrawLook's draw with a stronger gradient and one or two glares.
	look.gradient = rng.Uniform(0.3, 0.45);
	look.glares = rng.Int(1, 2);
	for (int i = 0; i < 8; ++i) {
		// Carton side: the maker's EAN-13 and the pack code with its fields.
		const Code ean = Checked(MakeEan13(rng)), dm = Checked(MakeGs1DataMatrix(rng));
		const int eanPx = rng.Int(5, 6), dmPx = 12;
		Item box = PackFace(rng, 1000, 640);
		// The EAN-13 bars are 40 modules tall. The Data Matrix is set 30 px from the right edge,
		// using its measured width.
		AddCode(box, ean, cv::Point(rng.Int(20, 60), 300), eanPx, eanPx * 40, true);
		AddCode(box, dm,
		        cv::Point(box.sheet.ink.cols - CodeSize(dm, dmPx, 0, false).width - 30, 60),
		        dmPx, 0, false);
		PlaceFree(c, rng, box, 0.5, rng.Uniform(0, 12));
	}
	for (int i = 0; i < 4; ++i)
		PlaceFree(c, rng, Sticker(rng, Checked(MakeMicroQr(rng)), rng.Int(8, 10)), 0.5,
		          rng.Uniform(0, 10));
	for (int i = 0; i < 2; ++i) {
		Item leaflet(900, 1150, rng.Uniform(0.86, 0.93));
		PrintParagraphs(leaflet.sheet, rng, cv::Rect(50, 50, 800, 700), 30, 0.12);
		const Code qr = Checked(MakeQrCode(rng));
		const int px = rng.Int(8, 10);
		// The QR sits 20 px above the leaflet's bottom edge, using its measured height.
		AddCode(leaflet, qr, cv::Point(60, 1150 - 20 - CodeSize(qr, px, 0, false).height),
		        px, 0, false);
		PlaceFree(c, rng, leaflet, 0.5, rng.Uniform(0, 8));
	}
}

// ---------------------------------------------------------------------------------------------

void PrintOnly(Composer &c, Rng &rng, Look &, int index)
{
	Surface(c.scene(), rng, rng.Uniform(0.3, 0.5), false);
	// Frame 1 is a leaflet page, and frame 2 is nine plain carton faces. Neither has any codes.
	if (index == 1) {
		c.Place(Page(rng, 0, 0, 0), kSceneWidth / 2.0, kSceneHeight / 2.0,
		        rng.Uniform(-4, 4), 1.0);
		return;
	}
	for (int i = 0; i < 9; ++i)
		PlaceFree(c, rng, PackFace(rng, rng.Int(800, 1200), rng.Int(500, 800)), 0.5,
		          rng.Uniform(0, 10));
}

void RandomModules(Composer &c, Rng &rng, Look &)
{
	Surface(c.scene(), rng, rng.Uniform(0.4, 0.55), false);
	// Twenty patches of random modules at random sizes, labelled as Data Matrix but never checked.
	for (int i = 0; i < 20; ++i) {
		const int n = rng.Int(10, 48), px = rng.Int(8, 16);
		Code patch;
		patch.symbology = Symbology::DataMatrix;
		patch.modules = cv::Mat(n, n, CV_8U);
		for (int y = 0; y < n; ++y)
			for (int x = 0; x < n; ++x)
				patch.modules.at<uchar>(y, x) = uchar(rng.Int(0, 1));
		// Applies to patches 0, 3, 6 and so on.
		if (i % 3 == 0) // an L and a dotted border, as a Data Matrix has
			for (int k = 0; k < n; ++k) {
				patch.modules.at<uchar>(k, 0) = patch.modules.at<uchar>(n - 1, k) =
				    1;
				patch.modules.at<uchar>(0, k) = patch.modules.at<uchar>(k, n - 1) =
				    k % 2 == 0;
			}
		PlaceFree(c, rng, Sticker(rng, patch, px), 0.5, rng.Uniform(0, 12));
	}
}

void DamagedLarge(Composer &c, Rng &rng, Look &)
{
	Surface(c.scene(), rng, rng.Uniform(0.4, 0.55), false);
	for (int i = 0; i < 6; ++i) {
		// Patches 2 and 5 are large QR codes, and the rest large Data Matrix. All are damaged and
		// spread with only a 10 px gap.
		Code code = i % 3 == 2 ? MakeLargeQrCode(rng, rng.Int(10, 20))
		                       : MakeLargeDataMatrix(rng, rng.Int(16, 24));
		DamageBeyondReading(code, rng);
		PlaceFree(c, rng, Sticker(rng, code, rng.Int(7, 10)), 0.5, rng.Uniform(0, 10), -1,
		          10);
	}
}

void DamagedLabels(Composer &c, Rng &rng, Look &)
{
	Surface(c.scene(), rng, rng.Uniform(0.2, 0.35), true, 0.012);
	// The same layout as the dense tray's, with damaged labels.
	Tray(c, rng, 7, 5, 8, 10, 4, 4, true);
}

void BlurredLarge(Composer &c, Rng &rng, Look &, int index)
{
	Surface(c.scene(), rng, rng.Uniform(0.4, 0.55), false);
	std::vector<std::pair<Code, int>> codes; // code, module in frame pixels
	if (index == 1)
		codes.emplace_back(Checked(MakeLargeDataMatrix(rng, 21)), 20);
	else {
		codes.emplace_back(Checked(MakeLargeQrCode(rng, 10)), 14);
		codes.emplace_back(Checked(MakeLargeDataMatrix(rng, 16)), 12);
		codes.emplace_back(Checked(MakeLargeDataMatrix(rng, 14)), 16);
	}
	for (auto &[code, px] : codes) {
		Item item = Sticker(rng, code, px);
		// The blur's sigma is 1.1 module widths. Placed at scale 1.0, a module of `px` sheet
		// pixels is `px` frame pixels.
		item.codes.clear(); // out of focus past reading
		cv::GaussianBlur(item.sheet.ink, item.sheet.ink, cv::Size(), px * 1.1);
		if (index == 1)
			c.Place(item, kSceneWidth / 2.0, kSceneHeight / 2.0, rng.Uniform(-5, 5),
			        1.0);
		else
			PlaceFree(c, rng, item, 1.0, rng.Uniform(0, 8), -1, 10);
	}
}

using Compose = std::function<void(Composer &, Rng &, Look &, int)>;

// One frame kind: its set and name, how many frames, the camera's tilt at most in degrees, and the
// function that composes it.
struct KindInfo {
	const char *set, *kind;
	int frames;
	double tilt; // the camera's tilt at most, degrees
	Compose compose;
};

const std::vector<KindInfo> &Kinds()
{
	// Adapts kinds that ignore the frame's index.
	auto simple = [](void (*f)(Composer &, Rng &, Look &)) {
		return Compose([f](Composer &c, Rng &r, Look &l, int) { f(c, r, l); });
	};
	// Built once. A kind's position in this table enters every seed of its frames, so reordering
	// or inserting kinds changes the frames of all later kinds.
	static const std::vector<KindInfo> kinds = {
	    {"scenes", "plain-grey", 2, 6, simple(PlainGrey)},
	    {"scenes", "print-page", 2, 10, simple(PrintPage)},
	    {"scenes", "counter", 2, 12, simple(Counter)},
	    {"scenes", "tray-24", 2, 8, simple(Tray24)},
	    {"scenes", "dense-tray", 2, 6, DenseTray},
	    {"scenes", "mixed-boxes", 2, 15, simple(MixedBoxes)},
	    {"textures", "print", 2, 10, PrintOnly},
	    {"textures", "random-modules", 1, 10, simple(RandomModules)},
	    {"textures", "damaged-large", 1, 10, simple(DamagedLarge)},
	    {"textures", "damaged-labels", 1, 8, simple(DamagedLabels)},
	    {"textures", "blurred-large", 2, 6, BlurredLarge},
	};
	return kinds;
}

} // namespace

std::vector<FrameRecipe> FrameRecipes()
{
	std::vector<FrameRecipe> recipes;
	const auto &kinds = Kinds();
	// Names run kind-1, kind-2 and so on. Each seed is a fixed base plus 0x100 per kind plus the
	// frame's number, so seeds stay distinct while a kind has fewer than 256 frames.
	for (size_t k = 0; k < kinds.size(); ++k)
		for (int i = 1; i <= kinds[k].frames; ++i)
			recipes.push_back({kinds[k].set, kinds[k].kind,
			                   std::string(kinds[k].kind) + "-" + std::to_string(i),
			                   0x5CE4E000ull + k * 0x100 + uint64_t(i)});
	return recipes;
}

SceneFrame MakeSceneFrame(const FrameRecipe &recipe)
{
	for (const KindInfo &k : Kinds()) {
		if (recipe.kind != k.kind)
			continue;
		// One rng, seeded by the recipe, feeds the look, the tilt, the composition and the sensor
		// noise, in that order. The same recipe always gives the same frame, but changing any draw
		// shifts everything after it.
		Rng rng(recipe.seed);
		Look look = DrawLook(rng);
		Composer composer(rng, rng.Uniform(0, k.tilt));
		// Reads the frame's number from the name's "kind-N" form. std::stoi throws if that form is
		// not there.
		const int index = std::stoi(recipe.name.substr(recipe.kind.size() + 1));
		k.compose(composer, rng, look, index);
		SceneFrame frame;
		frame.recipe = recipe;
		frame.grey = CameraFrame(composer.scene(), look, rng);
		frame.texts = composer.texts();
		for (Symbology s : composer.symbologies())
			frame.symbologies.push_back(SymbologyName(s));
		return frame;
	}
	// Reached only when no kind has the recipe's name.
	throw std::runtime_error("no frame kind " + recipe.kind);
}

} // namespace vimbrel::bench

// Module blocks: found in bands on several threads exactly as in one pass.
#include <gtest/gtest.h>

#include "ModuleBlocks.h"
#include "support/CodeImages.h"

#include <string>
#include <vector>

using namespace vimbrel::test;
using vimbrel::zeda::FindModuleBlocks;

namespace
{

TEST(ModuleBlocksTest, BandsOnThreadsFindWhatOnePassFinds)
{
	struct Case {
		int width, height; // an 8-MP frame is measured at half size, a small one as it is
		unsigned seed;
		int module; // 0: as placed
	};
	const Case cases[] = {{3264, 2448, 3, 0}, {3263, 2449, 4, 0}, {1183, 1001, 5, 4}};
	for (const Case &c : cases) {
		// A tray of symbols, so that the bands' edges cross some.
		std::vector<CodeKind> kinds(24, CodeKind::DataMatrix);
		kinds[3] = CodeKind::DataMatrixRect;
		kinds[7] = CodeKind::Qr;
		kinds[11] = CodeKind::Code128;
		std::vector<PlacedCode> codes = ScatteredCodes(c.width, c.height, kinds, c.seed);
		for (PlacedCode &code : codes)
			code.module = c.module > 0 ? c.module : code.module;
		cv::Mat frame = MakeFrame(c.width, c.height, codes);
		BlurAndNoise(frame, 0.8, 4.0, c.seed);
		const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height);

		const std::vector<cv::RotatedRect> whole =
		    FindModuleBlocks(frame.data, frame.cols, frame.rows, 1);
		// Blocks are found, so the comparison below compares something.
		EXPECT_FALSE(whole.empty()) << name;
		for (int threads : {2, 3, 7, 16}) {
			const std::vector<cv::RotatedRect> split =
			    FindModuleBlocks(frame.data, frame.cols, frame.rows, threads);
			ASSERT_EQ(split.size(), whole.size()) << name << " on " << threads;
			for (size_t i = 0; i < whole.size(); ++i) {
				EXPECT_EQ(split[i].center, whole[i].center) << name << " " << i;
				EXPECT_EQ(split[i].size, whole[i].size) << name << " " << i;
				EXPECT_EQ(split[i].angle, whole[i].angle) << name << " " << i;
			}
		}
	}
}

} // namespace

// The frames of the scene benchmark: 8 MP views of counters and trays of medicine packs holding
// 10 to 100 codes ("scenes"), and views that hold nothing readable ("textures"), each made from
// a fixed seed so that every run makes the same bytes.
#pragma once

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace vimbrel::bench
{

struct FrameRecipe {
	std::string set;  // "scenes" or "textures"
	std::string kind; // what the frame shows, e.g. "tray-24"
	std::string name; // kind and number, e.g. "tray-24-1"
	uint64_t seed = 0;
};

struct SceneFrame {
	FrameRecipe recipe;
	cv::Mat grey;                         // upright, 8-bit, 3264 x 2448
	std::vector<std::string> texts;       // the codes it holds, exact bytes
	std::vector<std::string> symbologies; // theirs, in the same order
};

// Every frame of both sets, in a fixed order.
std::vector<FrameRecipe> FrameRecipes();
// Makes one frame; throws when a generated code does not read back as its text.
SceneFrame MakeSceneFrame(const FrameRecipe &recipe);

} // namespace vimbrel::bench

// The engine's worker process: identical codes, a worker that dies, a worker that hangs.
#include <gtest/gtest.h>

#include "Zeda.h"
#include "support/CodeImages.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace vimbrel::test;

namespace
{

std::vector<std::string> DecodeTexts(const cv::Mat &buffer, int *returned = nullptr)
{
	auto block = std::make_unique<BarDecodeBlock>();
	block->width = buffer.cols;
	block->height = buffer.rows;
	block->image = const_cast<unsigned char *>(buffer.ptr<unsigned char>());
	const int count = ZediDecodeMultiBar(block.get());
	if (returned)
		*returned = count;
	std::vector<std::string> texts;
	for (int i = 0; i < count; ++i)
		texts.push_back(block->results[i].text);
	return texts;
}

std::vector<cv::Point> DecodeCentres(const cv::Mat &buffer)
{
	auto block = std::make_unique<BarDecodeBlock>();
	block->width = buffer.cols;
	block->height = buffer.rows;
	block->image = const_cast<unsigned char *>(buffer.ptr<unsigned char>());
	const int count = ZediDecodeMultiBar(block.get());
	std::vector<cv::Point> centres;
	for (int i = 0; i < count; ++i)
		centres.emplace_back(block->results[i].centerX, block->results[i].centerY);
	return centres;
}

// The engine's worker among this process's children (none before the first decode).
pid_t WorkerPid()
{
	for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
		std::ifstream children(task.path() / "children");
		pid_t pid;
		while (children >> pid) {
			std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
			std::string name;
			std::getline(comm, name);
			if (name == "zeda_worker")
				return pid;
		}
	}
	return -1;
}

bool Gone(pid_t pid)
{
	return kill(pid, 0) != 0 && errno == ESRCH;
}

class ZedaWorkerTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// Sanitizer builds under load take seconds for an 8 MP frame: the watchdog must not
		// take a slow decode for a hung worker.
		setenv("ZEDA_WORKER_TIMEOUT_MS", "120000", 1);
		ASSERT_EQ(ZediInit("Zeda"), 0);
	}
	void TearDown() override
	{
		unsetenv("ZEDA_WORKER_TIMEOUT_MS");
		unsetenv("ZEDA_WORKER_FAULT");
		ZediInit("Zeda");
	}

	// Ends the running worker, so that the next decode starts one with this environment.
	void RestartWorker()
	{
		ASSERT_FALSE(DecodeTexts(frame_).empty());
		const pid_t worker = WorkerPid();
		ASSERT_GT(worker, 0);
		ASSERT_EQ(kill(worker, SIGKILL), 0);
	}

	const cv::Mat frame_ = BottomUp(MakeFrame(
	    900, 400,
	    {{CodeKind::Code128, "ALIVE-1", 220, 200, 3}, {CodeKind::Qr, "ALIVE-2", 680, 200, 5}}));
};

} // namespace

TEST_F(ZedaWorkerTest, IdenticalLinearCodesAreAllReported)
{
	// ZXing-cpp 1.4 aborts on two linear codes of one format and text in one call.
	std::vector<PlacedCode> codes = {
	    {CodeKind::Code128, "SAME-CODE", 300, 150, 3},
	    {CodeKind::Code128, "SAME-CODE", 950, 150, 3},
	    {CodeKind::Code128, "SAME-CODE", 300, 450, 3},
	    {CodeKind::Ean13, "4006381333931", 950, 450, 3},
	    {CodeKind::Qr, "QR-NEXT-TO-THEM", 650, 700, 5},
	    {CodeKind::Ean13, "4006381333931", 300, 750, 3},
	};
	const cv::Mat buffer = MakeFrame(1300, 900, codes); // top-down: read as given
	EXPECT_EQ(DecodeTexts(buffer),
	          (std::vector<std::string>{"SAME-CODE", "SAME-CODE", "SAME-CODE", "4006381333931",
	                                    "QR-NEXT-TO-THEM", "4006381333931"}));
	// Each where it is, as whole codes (the reader itself stops after a few scan lines).
	const std::vector<cv::Point> centres = DecodeCentres(buffer);
	ASSERT_EQ(centres.size(), codes.size());
	for (size_t i = 0; i < centres.size(); ++i) {
		EXPECT_NEAR(centres[i].x, codes[i].centerX, 6) << i;
		EXPECT_NEAR(centres[i].y, codes[i].centerY, 6) << i;
	}
	// The engine goes on as before.
	EXPECT_EQ(DecodeTexts(frame_), (std::vector<std::string>{"ALIVE-1", "ALIVE-2"}));
}

TEST_F(ZedaWorkerTest, IdenticalCodesInViewForManyPassesDoNotEndTheWorkerEachTime)
{
	cv::Mat picture = MakeFrame(
	    1300, 500,
	    {{CodeKind::Code128, "TWIN", 300, 250, 3}, {CodeKind::Code128, "TWIN", 950, 250, 3}});
	const cv::Mat twins = BottomUp(picture);
	ASSERT_EQ(DecodeTexts(twins), (std::vector<std::string>{"TWIN", "TWIN"}));
	const pid_t worker = WorkerPid();
	ASSERT_GT(worker, 0);
	for (int pass = 0; pass < 5; ++pass)
		EXPECT_EQ(DecodeTexts(twins), (std::vector<std::string>{"TWIN", "TWIN"})) << pass;
	EXPECT_EQ(WorkerPid(), worker);
	// Once they are gone, ordinary frames decode as before.
	for (int pass = 0; pass < 2; ++pass)
		EXPECT_EQ(DecodeTexts(frame_), (std::vector<std::string>{"ALIVE-1", "ALIVE-2"}));
	EXPECT_EQ(WorkerPid(), worker);
}

TEST_F(ZedaWorkerTest, IdenticalCodesStackedCloseOrTurnedAreEachReported)
{
	struct Case {
		const char *what;
		std::vector<PlacedCode> codes;
	};
	auto code = [](CodeKind kind, const char *text, int x, int y, double angle, int barHeight) {
		PlacedCode c{kind, text, x, y, 3};
		c.angle = angle;
		c.barHeight = barHeight;
		return c;
	};
	const Case cases[] = {
	    {"rows 50 pixels apart",
	     {code(CodeKind::Itf, "04012345678901", 400, 150, 0, 60),
	      code(CodeKind::Itf, "04012345678901", 400, 260, 0, 60),
	      code(CodeKind::Itf, "04012345678901", 400, 370, 0, 60)}},
	    {"upright codes side by side",
	     {code(CodeKind::Code39, "LOT-77", 200, 300, 90, 80),
	      code(CodeKind::Code39, "LOT-77", 450, 300, 90, 80),
	      code(CodeKind::Code39, "LOT-77", 700, 300, 90, 80)}},
	    {"slightly tilted",
	     {code(CodeKind::Ean13, "4006381333931", 250, 200, 6, 80),
	      code(CodeKind::Ean13, "4006381333931", 650, 420, -6, 80)}},
	};
	for (const Case &c : cases) {
		cv::Mat picture = MakeFrame(900, 600, c.codes);
		BlurAndNoise(picture, 0.7, 3.0);
		const std::vector<std::string> texts = DecodeTexts(BottomUp(picture));
		EXPECT_EQ(texts, std::vector<std::string>(c.codes.size(), c.codes[0].text))
		    << c.what;
	}
}

TEST_F(ZedaWorkerTest, AWorkerThatDiesIsReplaced)
{
	ASSERT_EQ(DecodeTexts(frame_).size(), 2u);
	const pid_t first = WorkerPid();
	ASSERT_GT(first, 0) << "no worker process";
	ASSERT_EQ(kill(first, SIGKILL), 0);
	// The frame is decoded by a new worker; the old one is reaped, not left as a zombie.
	EXPECT_EQ(DecodeTexts(frame_), (std::vector<std::string>{"ALIVE-1", "ALIVE-2"}));
	const pid_t second = WorkerPid();
	EXPECT_GT(second, 0);
	EXPECT_NE(second, first);
	EXPECT_TRUE(Gone(first));
}

TEST_F(ZedaWorkerTest, AHungWorkerIsKilledAndTheNextFrameDecodes)
{
	ASSERT_EQ(DecodeTexts(frame_).size(), 2u);
	const pid_t hung = WorkerPid();
	ASSERT_GT(hung, 0);
	// A short watchdog only while the worker is stopped: sanitizer builds start and decode
	// slowly.
	setenv("ZEDA_WORKER_TIMEOUT_MS", "300", 1);
	ASSERT_EQ(ZediInit("Zeda"), 0);
	ASSERT_EQ(kill(hung, SIGSTOP), 0);
	int returned = 1;
	EXPECT_TRUE(DecodeTexts(frame_, &returned).empty());
	EXPECT_LE(returned, 0);
	EXPECT_TRUE(Gone(hung));
	setenv("ZEDA_WORKER_TIMEOUT_MS", "120000", 1);
	ASSERT_EQ(ZediInit("Zeda"), 0);
	EXPECT_EQ(DecodeTexts(frame_), (std::vector<std::string>{"ALIVE-1", "ALIVE-2"}));
}

TEST_F(ZedaWorkerTest, ADecodeThatThrowsReadsTheFrameAgainWithoutMicroQr)
{
	// The worker throws as ZXing-cpp 1.4's Micro QR decoder does; with identical codes in the
	// same frame the retry without Micro QR also ends the worker.
	setenv("ZEDA_WORKER_FAULT", "microqr-throws", 1);
	RestartWorker();
	const cv::Mat buffer = BottomUp(MakeFrame(1300, 500,
	                                          {{CodeKind::MicroQr, "12345", 150, 250, 6},
	                                           {CodeKind::Code128, "TWICE", 450, 150, 3},
	                                           {CodeKind::Qr, "QR-BESIDE", 800, 250, 5},
	                                           {CodeKind::Code128, "TWICE", 1050, 150, 3}}));
	std::vector<std::string> texts = DecodeTexts(buffer);
	std::sort(texts.begin(), texts.end());
	EXPECT_EQ(texts, (std::vector<std::string>{"QR-BESIDE", "TWICE", "TWICE"}));
	// Every pass after it goes on as usual.
	EXPECT_EQ(DecodeTexts(frame_), (std::vector<std::string>{"ALIVE-1", "ALIVE-2"}));
	const pid_t worker = WorkerPid();
	EXPECT_GT(worker, 0);
	EXPECT_EQ(DecodeTexts(frame_), (std::vector<std::string>{"ALIVE-1", "ALIVE-2"}));
	EXPECT_EQ(WorkerPid(), worker);

	unsetenv("ZEDA_WORKER_FAULT");
	RestartWorker();
	texts = DecodeTexts(buffer);
	std::sort(texts.begin(), texts.end());
	EXPECT_EQ(texts, (std::vector<std::string>{"12345", "QR-BESIDE", "TWICE", "TWICE"}));
}

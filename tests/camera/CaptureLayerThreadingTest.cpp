// The capture layer across threads: a reader against the streaming thread, and shares of a
// camera let go of on one thread while another reads.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "CaptureLayerSupport.h"
#include "camera/VideoCapture.h"
#include "platform/VirtualCamera.h"
#include "support/TempDir.h"

namespace vimbrel::test
{
namespace
{

using namespace std::chrono_literals;

constexpr int kMjpg = static_cast<int>(kFourccMjpg);

// Counts the frames a reader thread gets and lets the test wait for a number of them.
class ReadCounter
{
public:
	void add()
	{
		{
			std::lock_guard lock(mutex_);
			++count_;
		}
		changed_.notify_all();
	}
	bool waitFor(int count)
	{
		std::unique_lock lock(mutex_);
		return changed_.wait_for(lock, 20s, [&] { return count_ >= count; });
	}
	int count()
	{
		std::lock_guard lock(mutex_);
		return count_;
	}

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	int count_ = 0; /* guarded by mutex_ */
};

TEST(CaptureLayerThreadingTest, AReaderTakesWholeFramesFromTheStreamingThread)
{
	TempDir dir;
	cv::Mat picture(120, 160, CV_8UC3, cv::Scalar(40, 80, 120));
	picture(cv::Rect(0, 0, 160, 30)).setTo(cv::Scalar(255, 255, 255));
	ASSERT_TRUE(cv::imwrite(dir.file("a.png"), picture));
	setenv(VirtualCamera::kEnvironmentVariable, dir.file("a.png").c_str(), 1);
	VirtualCamera::reset();
	VirtualCamera::setFrameRate(200);
	{
		cv::VideoCapture capture(0, 640, 480, kMjpg);
		ASSERT_TRUE(capture.isOpened());
		std::atomic<int> bad{0};
		std::thread reader([&] {
			cv::Mat image;
			for (int i = 0; i < 40; ++i) {
				// The picture's white band is on top: the frames come top row first.
				if (!capture.read(image) || image.size() != cv::Size(640, 480) ||
				    image.at<cv::Vec3b>(0, 0) != cv::Vec3b(255, 255, 255) ||
				    image.at<cv::Vec3b>(479, 0) == cv::Vec3b(255, 255, 255))
					++bad;
			}
		});
		reader.join();
		EXPECT_EQ(bad, 0);
	}
	unsetenv(VirtualCamera::kEnvironmentVariable);
	VirtualCamera::reset();
}

class SharedCaptureThreadingTest : public ::testing::Test
{
protected:
	SharedCaptureThreadingTest()
	{
		fake.cameras.push_back(
			{ScannerPath(ScannerIds()), "Camera", {{kFourccMjpg, 64, 48}}});
		SetCaptureSystemForTest(&noting);
		// Samples keep coming on a thread of their own, as from a camera.
		feeder_ = std::thread([this] {
			const std::vector<uint8_t> frame = RowCodedFrame(64, 48, 3);
			while (!stopFeeding_)
				if (!fake.deliver(frame))
					std::this_thread::yield();
		});
	}
	~SharedCaptureThreadingTest() override
	{
		stopFeeding_ = true;
		feeder_.join();
		SetCaptureSystemForTest(nullptr);
	}

	FakeCaptureSystem fake;
	NotingCaptureSystem noting{fake};

private:
	std::atomic<bool> stopFeeding_{false};
	std::thread feeder_;
};

TEST_F(SharedCaptureThreadingTest, ReleasingOneShareWhileTheOtherReadsKeepsTheCameraRunning)
{
	cv::VideoCapture reading(0, 64, 48, kMjpg);
	ASSERT_TRUE(reading.isOpened());
	cv::VideoCapture other(reading);
	ReadCounter frames;
	std::atomic<bool> stop{false};
	std::atomic<int> bad{0};
	std::thread reader([&] {
		cv::Mat image;
		while (!stop) {
			if (reading.read(image) && IsFrame(image, 64, 48, 3))
				frames.add();
			else
				++bad;
		}
	});
	ASSERT_TRUE(frames.waitFor(5));
	other.release();
	const int before = frames.count();
	EXPECT_TRUE(frames.waitFor(before + 5)) << "reading stopped when the other share went";
	stop = true;
	reader.join();
	EXPECT_EQ(bad, 0);
	EXPECT_EQ(fake.streams, 1);
	reading.release();
	EXPECT_EQ(fake.streams, 0);
}

TEST_F(SharedCaptureThreadingTest, TwoBackEndsReadingOneCameraEachGetWholeFrames)
{
	cv::VideoCapture first(0, 64, 48, kMjpg);
	cv::VideoCapture second(0, 64, 48, kMjpg);
	ASSERT_TRUE(first.isOpened());
	ASSERT_TRUE(second.isOpened());
	std::atomic<int> bad{0};
	auto readFrames = [&](cv::VideoCapture &capture) {
		cv::Mat image;
		for (int i = 0; i < 50; ++i)
			if (!capture.read(image) || !IsFrame(image, 64, 48, 3))
				++bad;
	};
	std::thread one(readFrames, std::ref(first));
	std::thread two(readFrames, std::ref(second));
	one.join();
	two.join();
	EXPECT_EQ(bad, 0);
}

TEST_F(SharedCaptureThreadingTest, ClosingTheDeviceUnderAWaitingReaderEndsItsReadsSafely)
{
	// Two back ends on one device index: the close of either stops the camera for both.
	cv::VideoCapture reading(0, 64, 48, kMjpg);
	cv::VideoCapture closing(0, 64, 48, kMjpg);
	ASSERT_TRUE(reading.isOpened());
	ASSERT_TRUE(closing.isOpened());
	ReadCounter frames;
	std::thread reader([&] {
		cv::Mat image;
		while (reading.read(image))
			frames.add();
		EXPECT_TRUE(image.empty());
	});
	ASSERT_TRUE(frames.waitFor(5));
	closing.release();
	reader.join(); // the reads fail once the camera stops
	EXPECT_EQ(fake.streams, 0);
	reading.release();
}

} // namespace
} // namespace vimbrel::test

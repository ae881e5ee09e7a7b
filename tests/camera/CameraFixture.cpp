// The setting of the camera suites.
#include "CameraFixture.h"

#include <sstream>

#include "Settings.h"
#include "Vimbrel.h"
#include "scan/KeyboardOutput.h"
#include "scan/ScanState.h"

namespace vimbrel::test
{

using namespace std::chrono_literals;

// Locked because decode() changes the count on the barcode thread while the test thread reads it.
int DecodeRecorder::calls()
{
	std::lock_guard lock(mutex_);
	return calls_;
}

// Copied out under the lock, since later decode calls overwrite image_.
std::vector<uint8_t> DecodeRecorder::lastImage(int &width, int &height)
{
	std::lock_guard lock(mutex_);
	width = width_;
	height = height_;
	return image_;
}

// Counts add up from the fixture's construction, so to wait for new calls pass calls() plus the
// number wanted; false after 20 s.
bool DecodeRecorder::waitForCalls(int count)
{
	std::unique_lock lock(mutex_);
	return changed_.wait_for(lock, 20s, [&] { return calls_ >= count; });
}

// An empty start matches any image at once; an image shorter than start never matches.
bool DecodeRecorder::waitForImageStarting(const std::vector<uint8_t> &start)
{
	std::unique_lock lock(mutex_);
	return changed_.wait_for(lock, 20s, [&] {
		return image_.size() >= start.size() &&
		       std::equal(start.begin(), start.end(), image_.begin());
	});
}

void DecodeRecorder::setRecords(std::vector<FakeRecord> records)
{
	std::lock_guard lock(mutex_);
	records_ = std::move(records);
}

// Each result's text points into records_, so it stays valid only until setRecords replaces them.
int DecodeRecorder::decode(BarDecodeBlock &block)
{
	int count = 0;
	{
		std::lock_guard lock(mutex_);
		for (FakeRecord &record : records_) {
			tagBarResult &r = block.results[count++];
			r = {};
			r.x0 = record.x[0];
			r.y0 = record.y[0];
			r.x1 = record.x[1];
			r.y1 = record.y[1];
			r.x2 = record.x[2];
			r.y2 = record.y[2];
			r.x3 = record.x[3];
			r.y3 = record.y[3];
			// Integer mean of the four corners: x {10, 90, 90, 10} and y {10, 10, 50, 50} give a
			// centre of (50, 30).
			r.centerX = (r.x0 + r.x1 + r.x2 + r.x3) / 4;
			r.centerY = (r.y0 + r.y1 + r.y2 + r.y3) / 4;
			r.type = record.type;
			r.length = static_cast<int>(record.text.size());
			r.text = record.text.data();
		}
		++calls_;
		width_ = block.width;
		height_ = block.height;
		// One byte per pixel; the size_t casts keep width times height from overflowing int.
		image_.assign(block.image, block.image + static_cast<size_t>(block.width) *
		                                             static_cast<size_t>(block.height));
	}
	// Notified after the lock is released, and during also runs unlocked, so it may call calls()
	// or lastImage() without deadlocking.
	changed_.notify_all();
	if (during)
		during();
	return count;
}

CameraTest::CameraTest()
{
	g_settings.resetForTest();
	ResetScanStateForTest();
	SetCaptureSystemForTest(&fake);
	SetKeyOutputForTest([this] { return std::make_unique<RecordingKeyInjector>(keys); },
	                    [](int) {});
	// Starts from the current services and swaps only decode and playSound, so every decode lands
	// in decoder and no sound plays.
	ScanServices replacement = CurrentScanServices();
	replacement.decode = [this](BarDecodeBlock &block) { return decoder.decode(block); };
	replacement.playSound = [](const std::string &) {};
	services_ = std::make_unique<ScopedScanServices>(std::move(replacement));
}

CameraTest::~CameraTest()
{
	// The device is closed first, so the barcode thread stops before the services that call into
	// decoder are dropped.
	Dec_CloseDevice();
	QV_ASetVideoSJpegCallBack(nullptr);
	services_.reset();
	ResetKeyOutputForTest();
	SetCaptureSystemForTest(nullptr);
	g_settings.resetForTest();
	ResetScanStateForTest();
}

std::vector<std::string> CameraTest::logLines() const
{
	std::vector<std::string> lines;
	std::istringstream log(ReadFile(home.documents() + "/Tessaro.txt"));
	std::string line;
	while (std::getline(log, line)) {
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		// The stamp is everything up to the first "] ": "[t] GetCameraCount start" becomes
		// "GetCameraCount start"; a line without "] " is kept whole.
		const size_t stamp = line.find("] ");
		lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
	}
	return lines;
}

::testing::AssertionResult CameraTest::logHasInOrder(const std::vector<std::string> &lines) const
{
	// Subsequence match: each wanted line is searched after the previous match, so two equal
	// wanted lines need two equal log lines.
	const std::vector<std::string> log = logLines();
	size_t at = 0;
	for (const std::string &wanted : lines) {
		while (at < log.size() && log[at] != wanted)
			++at;
		if (at == log.size()) {
			std::string all;
			for (const std::string &l : log)
				all += "\n  " + l;
			return ::testing::AssertionFailure()
			       << "\"" << wanted << "\" missing (in order) from the log:" << all;
		}
		++at;
	}
	return ::testing::AssertionSuccess();
}

bool CameraTest::logHas(const std::string &line) const
{
	for (const std::string &l : logLines())
		if (l == line)
			return true;
	return false;
}

void CameraTest::oneScanner(std::vector<CaptureCapability> caps)
{
	fake.cameras = {{ScannerPath(ScannerIds()), "Scanner", std::move(caps)}};
}

std::vector<uint8_t> CameraTest::Frame(int width, int height, uint8_t b, uint8_t g, uint8_t r)
{
	// Three bytes per pixel in b, g, r order: Frame(2, 1, 9, 8, 7) is {9, 8, 7, 9, 8, 7}.
	std::vector<uint8_t> frame(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
	for (size_t i = 0; i < frame.size(); i += 3) {
		frame[i] = b;
		frame[i + 1] = g;
		frame[i + 2] = r;
	}
	return frame;
}

} // namespace vimbrel::test

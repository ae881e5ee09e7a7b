// The setting of the camera suites: a temporary home for the log, the scripted capture service,
// a recording engine in place of the decoder and a recording keyboard.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeCaptureSystem.h"
#include "scan/RecordingKeyInjector.h"
#include "scan/ScanServices.h"
#include "support/TempDir.h"

namespace vimbrel::test
{

// One record the recording engine answers with.
struct FakeRecord {
	std::string text;
	int x[4];
	int y[4];
	int type = 5;
};

// What the barcode thread handed to the engine; answers every call with the same records.
class DecodeRecorder
{
public:
	// Only while no barcode thread runs.
	void setRecords(std::vector<FakeRecord> records);
	int calls();
	// The grey image of the last decode call (whole), its width and height.
	std::vector<uint8_t> lastImage(int &width, int &height);
	// Waits until the engine has been called at least count times; false after the bound.
	bool waitForCalls(int count);
	// Waits for a decode call whose image starts with the given bytes.
	bool waitForImageStarting(const std::vector<uint8_t> &start);
	// Runs inside every decode call on the barcode thread (set before the open).
	std::function<void()> during;

	int decode(BarDecodeBlock &block);

private:
	std::mutex mutex_;
	std::condition_variable changed_;
	int calls_ = 0;                   /* guarded by mutex_ */
	std::vector<uint8_t> image_;      /* guarded by mutex_ */
	int width_ = 0;                   /* guarded by mutex_ */
	int height_ = 0;                  /* guarded by mutex_ */
	std::vector<FakeRecord> records_; /* guarded by mutex_ */
};

class CameraTest : public ::testing::Test
{
protected:
	CameraTest();
	~CameraTest() override;

	// The lines of the library log so far, without their time stamps.
	std::vector<std::string> logLines() const;
	// Whether the log holds these lines in this order (others may stand between them).
	::testing::AssertionResult logHasInOrder(const std::vector<std::string> &lines) const;
	bool logHas(const std::string &line) const;

	// A scanner camera offering the capabilities, listed alone.
	void oneScanner(std::vector<CaptureCapability> caps);

	// A bottom-up BGR frame of the size where every pixel is (b, g, r).
	static std::vector<uint8_t> Frame(int width, int height, uint8_t b, uint8_t g, uint8_t r);

	ScopedHome home;
	FakeCaptureSystem fake;
	DecodeRecorder decoder;
	KeyTrace keys;

private:
	std::unique_ptr<ScopedScanServices> services_;
};

} // namespace vimbrel::test

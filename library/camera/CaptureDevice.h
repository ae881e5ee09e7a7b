// The capture layer's record of one camera: what was asked for, what was negotiated, the
// running stream and its frame hand-over.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "SampleGrabberCallback.h"
#include "platform/Capture.h"

namespace vimbrel::capturelayer
{

struct CaptureDevice {
	CaptureDevice() : callback(std::make_unique<SampleGrabberCallback>()) {}
	// Stops the stream before the hand-over goes.
	~CaptureDevice() { tearDown(); }
	CaptureDevice(const CaptureDevice &) = delete;
	CaptureDevice &operator=(const CaptureDevice &) = delete;

	// Stops and closes the camera; the record then delivers no more frames.
	void tearDown();

	int frameBytes = 0; // width x height x 3
	int width = 0;
	int height = 0;
	int wantWidth = 640;
	int wantHeight = 480;
	uint32_t wantSubtype = kFourccMjpg;
	// The camera as opened for streaming; held from set-up until teardown.
	std::unique_ptr<vimbrel::CaptureDevice> source;
	uint32_t subtype = kFourccMjpg; // the negotiated subtype once set up
	std::unique_ptr<SampleGrabberCallback> callback;
	std::atomic<bool> graphRunning{false}; // the stream runs and frames can be read
	bool sizeFixed = false;
	bool prepareBegun = false;
	int deviceIndex = -1;
	int frameTime = -1; // requested frame time in 100 ns units; -1 for none
	// The frame rate asked for at set-up (0 for none), which the camera may have granted as
	// another: asking it again would restart the stream to the same end.
	int askedRate = 0;
	std::string sourceName;
};

} // namespace vimbrel::capturelayer

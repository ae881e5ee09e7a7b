// The camera back end of the capture layer: one opened camera of the device manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "CvCapture.h"

class CvCaptureCAM_DShow : public CvCapture
{
public:
	static constexpr int kCaptureDomain = 700;

	// Property ids.
	enum : int {
		kPropWidth = 3,
		kPropHeight = 4,
		kPropFps = 5,
		kPropFourcc = 6,
		kPropSettingsWindow = 37,
	};

	CvCaptureCAM_DShow();
	// Closes: the camera stops unless another back end still holds its device index.
	~CvCaptureCAM_DShow() override;

	double getProperty(int id) override;
	bool setProperty(int id, double value) override;
	IplImage *retrieveFrame(int channel) override;
	int getCaptureDomain() override;
	virtual bool open(int index);
	virtual bool open(int index, int width, int height, int fourcc);
	virtual void close();

private:
	bool changeSize();
	bool changeFrameRate(double value);
	void releaseFrame();

	int index = -1;
	int width = -1; // pending size and format, set through the properties
	int height = -1;
	int fourcc = -1;
	int lastWidth = -1; // the size of the last successful change
	int lastHeight = -1;
	IplImage *frame = nullptr; // header of the frame handed out, over frameBuffer_
	std::unique_ptr<uint8_t[]> frameBuffer_;
	size_t frameBytes_ = 0;
};

// A new, opened back end on the camera at that device index, or null.
CvCapture *createCameraCaptureDShow(int index);
CvCapture *createCameraCaptureDShow(int index, int width, int height, int fourcc);

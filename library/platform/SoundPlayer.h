// Asynchronous playback of WAV files by file name, the stand-in for PlaySound(SND_FILENAME |
// SND_ASYNC): a new sound cuts off the one playing; without an audio device nothing is heard.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace vimbrel
{

class SoundPlayer
{
public:
	virtual ~SoundPlayer() = default;
	// Starts playing the file and returns at once; false when nothing could be played.
	virtual bool play(const std::string &path) = 0;
};

// Plays through SDL2's audio queue on one device opened at the first sound.
class SdlSoundPlayer : public SoundPlayer
{
public:
	SdlSoundPlayer() = default;
	~SdlSoundPlayer() override;
	SdlSoundPlayer(const SdlSoundPlayer &) = delete;
	SdlSoundPlayer &operator=(const SdlSoundPlayer &) = delete;

	bool play(const std::string &path) override;
	// Bytes of sound still waiting to be played.
	uint32_t queuedBytes();

private:
	bool initialise();
	bool openDevice(int frequency, uint16_t format, uint8_t channels);

	std::mutex mutex_;
	bool initTried_ = false; /* guarded by mutex_ */
	bool initOk_ = false;    /* guarded by mutex_ */
	uint32_t device_ = 0;    /* guarded by mutex_ */
	int frequency_ = 0;      /* guarded by mutex_ */
	uint16_t format_ = 0;    /* guarded by mutex_ */
	uint8_t channels_ = 0;   /* guarded by mutex_ */
};

// The library's one player.
SoundPlayer &SystemSoundPlayer();

} // namespace vimbrel

// WAV playback with SDL2; ALSA's own error printing is silenced so a missing card stays quiet.
#include "SoundPlayer.h"

#include <SDL.h>
#include <dlfcn.h>

namespace vimbrel
{

namespace
{

void silentAlsaError(const char *, int, const char *, int, const char *, ...)
{
}

// SDL loads libasound itself; setting the handler on the same loaded library first keeps ALSA
// from printing to stderr when no sound card exists.
void silenceAlsa()
{
	void *alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
	if (!alsa)
		return;
	using Handler = void (*)(const char *, int, const char *, int, const char *, ...);
	using SetHandler = int (*)(Handler);
	auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"));
	if (set)
		set(silentAlsaError);
	// The handle stays open so the handler stays installed.
}

} // namespace

SdlSoundPlayer::~SdlSoundPlayer()
{
	std::lock_guard lock(mutex_);
	if (device_)
		SDL_CloseAudioDevice(device_);
	if (initOk_)
		SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlSoundPlayer::initialise()
{
	if (!initTried_) {
		initTried_ = true;
		silenceAlsa();
		initOk_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
	}
	return initOk_;
}

bool SdlSoundPlayer::openDevice(int frequency, uint16_t format, uint8_t channels)
{
	if (device_ && frequency == frequency_ && format == format_ && channels == channels_)
		return true;
	if (device_) {
		SDL_CloseAudioDevice(device_);
		device_ = 0;
	}

	SDL_AudioSpec wanted{};
	wanted.freq = frequency;
	wanted.format = format;
	wanted.channels = channels;
	wanted.samples = 4096;
	device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
	if (!device_)
		return false;
	frequency_ = frequency;
	format_ = format;
	channels_ = channels;
	return true;
}

bool SdlSoundPlayer::play(const std::string &path)
{
	std::lock_guard lock(mutex_);
	if (!initialise())
		return false;

	SDL_AudioSpec spec{};
	Uint8 *samples = nullptr;
	Uint32 length = 0;
	if (!SDL_LoadWAV(path.c_str(), &spec, &samples, &length))
		return false;

	bool played = false;
	if (openDevice(spec.freq, spec.format, spec.channels)) {
		// Cut off what is still playing, as a new PlaySound does.
		SDL_ClearQueuedAudio(device_);
		played = SDL_QueueAudio(device_, samples, length) == 0;
		SDL_PauseAudioDevice(device_, 0);
	}
	SDL_FreeWAV(samples);
	return played;
}

uint32_t SdlSoundPlayer::queuedBytes()
{
	std::lock_guard lock(mutex_);
	return device_ ? SDL_GetQueuedAudioSize(device_) : 0;
}

SoundPlayer &SystemSoundPlayer()
{
	static SdlSoundPlayer player;
	return player;
}

} // namespace vimbrel

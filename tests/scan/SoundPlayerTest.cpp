// WAV playback through SDL2 with the dummy audio driver (no sound card needed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/SoundPlayer.h"
#include "support/TempDir.h"

namespace vimbrel::test
{
namespace
{

// A mono 16-bit PCM WAV file of the given number of samples at 8000 Hz.
std::string Wav(int samples)
{
	// Little-endian byte strings for the RIFF header fields.
	auto le32 = [](uint32_t v) {
		return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
	};
	auto le16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
	const uint32_t data = static_cast<uint32_t>(samples) * 2;
	// The RIFF size counts the 36 header bytes after it plus the data: 800 samples make 1600 data
	// bytes and a size of 1636.
	std::string wav = "RIFF" + le32(36 + data) + "WAVE";
	// A 16-byte fmt chunk: PCM, one channel, 8000 Hz, 16000 bytes a second, 2-byte blocks, 16
	// bits.
	wav +=
	    "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
	wav += "data" + le32(data) + std::string(data, '\x10');
	return wav;
}

class SoundPlayerTest : public ::testing::Test
{
protected:
	// Overwrite flag 0 keeps a driver already set in the environment.
	SoundPlayerTest() { setenv("SDL_AUDIODRIVER", "dummy", 0); }
	TempDir dir;
};

TEST_F(SoundPlayerTest, ANewSoundCutsOffTheOnePlaying)
{
	WriteFile(dir.file("long.wav"), Wav(8000 * 20));
	WriteFile(dir.file("short.wav"), Wav(800));
	SdlSoundPlayer player;
	ASSERT_TRUE(player.play(dir.file("long.wav")));
	// Twenty seconds, 320000 bytes, are queued; the next play must replace them with at most the
	// short file's 1600 bytes.
	EXPECT_GT(player.queuedBytes(), 800u * 2);
	ASSERT_TRUE(player.play(dir.file("short.wav")));
	EXPECT_LE(player.queuedBytes(), 800u * 2);
}

TEST_F(SoundPlayerTest, MissingOrBrokenFilesPlayNothing)
{
	// Correct magic words with junk after them must fail like a missing file, and a good file
	// played afterwards still works.
	WriteFile(dir.file("broken.wav"), "RIFF....WAVEjunk");
	SdlSoundPlayer player;
	EXPECT_FALSE(player.play(dir.file("none.wav")));
	EXPECT_FALSE(player.play(dir.file("broken.wav")));
	WriteFile(dir.file("ok.wav"), Wav(100));
	EXPECT_TRUE(player.play(dir.file("ok.wav")));
}

TEST_F(SoundPlayerTest, WithoutAnAudioDeviceItStaysSilent)
{
	// Overwritten even when set, so no device opens: both plays fail and nothing is queued.
	setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
	WriteFile(dir.file("ok.wav"), Wav(100));
	SdlSoundPlayer player;
	EXPECT_FALSE(player.play(dir.file("ok.wav")));
	EXPECT_FALSE(player.play(dir.file("ok.wav")));
	EXPECT_EQ(player.queuedBytes(), 0u);
}

} // namespace
} // namespace vimbrel::test

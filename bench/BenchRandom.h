// Portable random draws for generated benchmark pictures: the same seed gives the same picture.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>

namespace vimbrel::bench
{

constexpr double kPi = 3.14159265358979323846;

// Portable draws from a fixed seed (the standard distributions differ between libraries).
class Rng
{
public:
	explicit Rng(uint64_t seed) : engine_(seed) {}
	double Uniform(double lo, double hi)
	{
		return lo + (hi - lo) * double(engine_() >> 11) * 0x1.0p-53;
	}
	int Int(int lo, int hi) // inclusive
	{
		return lo + int(engine_() % uint64_t(hi - lo + 1));
	}
	bool Chance(double p) { return Uniform(0, 1) < p; }
	double Normal()
	{
		const double u = Uniform(1e-12, 1), v = Uniform(0, 1);
		return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * v);
	}
	uint64_t Next() { return engine_(); }

private:
	std::mt19937_64 engine_;
};

} // namespace vimbrel::bench

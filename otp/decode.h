#pragma once
// How the white-balance and autofocus values are derived and range-checked. The sections store
// what these give; the tools use the same functions to explain a dump.

#include <cstdint>

namespace velqa::otp {

// White balance ------------------------------------------------------------

inline constexpr float kGoldenLimit = 0.15f;

// A ratio is (code - kRatioCodeOffset) / kRatioCodeScale.
inline constexpr double kRatioCodeOffset = 0.5;
inline constexpr double kRatioCodeScale = 1023.0;

// The code is exact in single precision; the offset and the division run in double and the
// quotient is rounded once, to nearest.
inline float ratioFromCode(std::uint16_t code)
{
	const float exact = static_cast<float>(code);
	return static_cast<float>((static_cast<double>(exact) - kRatioCodeOffset) /
	                          kRatioCodeScale);
}

// |module - golden| / golden in single precision; keeps the golden ratio's sign.
inline float goldenDeviation(float module, float golden)
{
	const float difference = module - golden;
	return (difference < 0.0f ? -difference : difference) / golden;
}

// A deviation equal to the limit passes.
inline bool goldenOutOfLimit(float module, float golden)
{
	return goldenDeviation(module, golden) > kGoldenLimit;
}

// Autofocus ------------------------------------------------------------

inline constexpr std::int16_t kMacroMax = 1023;
inline constexpr float kStrokeScale = 0.2f;
inline constexpr float kStrokeLimit = 1023.0f;

// The stroke is held in 16 bits, the width of the positions themselves: strokes from 32768 on
// wrap to negative numbers.
inline std::int16_t afStroke(std::int16_t macro, std::int16_t infinity)
{
	return static_cast<std::int16_t>(std::int32_t{ macro } - std::int32_t{ infinity });
}

inline bool afOutOfLimit(std::int16_t macro, std::int16_t infinity)
{
	if (macro <= infinity)
		return true;
	return static_cast<float>(afStroke(macro, infinity)) * kStrokeScale >= kStrokeLimit;
}

// What is stored: infinity bounded below by 0, macro bounded above by 1023.
inline std::int16_t storedInfinity(std::int16_t infinity)
{
	return infinity > 0 ? infinity : std::int16_t{ 0 };
}

inline std::int16_t storedMacro(std::int16_t macro)
{
	return macro < kMacroMax ? macro : kMacroMax;
}

} // namespace velqa::otp

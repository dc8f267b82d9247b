// Scalar helpers shared by the math records: tolerant comparison, clamping,
// angle conversion.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

// Relative resolution used when SameValue is given no tolerance.
inline constexpr float SingleResolution = 1e-4f;
inline constexpr double DoubleResolution = 1e-12;

// |a - b| <= epsilon; an epsilon of 0 selects max(min(|a|, |b|) * R, R) with
// R the type's resolution, so a value compared with 0 must lie within R.
inline bool SameValue(float a, float b, float epsilon = 0)
{
  if (epsilon == 0)
    epsilon = std::max(std::min(std::fabs(a), std::fabs(b)) * SingleResolution, SingleResolution);
  return std::fabs(a - b) <= epsilon;
}

inline bool SameValue(double a, double b, double epsilon = 0)
{
  if (epsilon == 0)
    epsilon = std::max(std::min(std::fabs(a), std::fabs(b)) * DoubleResolution, DoubleResolution);
  return std::fabs(a - b) <= epsilon;
}

// The upper bound wins when low > high.
template <typename T>
constexpr T EnsureRange(T value, T low, T high)
{
  if (value < low)
    value = low;
  if (value > high)
    value = high;
  return value;
}

// -1, 0 or 1.
template <typename T>
constexpr int Sign(T value)
{
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

constexpr float DegToRad(float degrees) { return degrees * (std::numbers::pi_v<float> / 180.0f); }
constexpr double DegToRad(double degrees) { return degrees * (std::numbers::pi / 180.0); }
constexpr float RadToDeg(float radians) { return radians * (180.0f / std::numbers::pi_v<float>); }
constexpr double RadToDeg(double radians) { return radians * (180.0 / std::numbers::pi); }

// The fractional part, with the sign of the argument.
inline float Frac(float value) { return value - std::trunc(value); }
inline double Frac(double value) { return value - std::trunc(value); }

inline float Log2(float value) { return std::log2(value); }
inline double Log2(double value) { return std::log2(value); }

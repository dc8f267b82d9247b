// Conversions between node text and the value types of the bindings. Reading
// and writing are locale-independent; reading trims XML white space first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A node's value: its text, or null (nullopt) when the text is empty.
using TXMLNodeValue = std::optional<std::string>;

// Each reader raises EVariantTypeCastError for null or text of another kind
// and EVariantOverflowError for a number outside the target type.
std::string XMLToText(const TXMLNodeValue& value);
int64_t XMLToInt64(const TXMLNodeValue& value);
uint32_t XMLToUInt32(const TXMLNodeValue& value);
int32_t XMLToInteger(const TXMLNodeValue& value);
int16_t XMLToInt16(const TXMLNodeValue& value);
uint8_t XMLToUInt8(const TXMLNodeValue& value);
bool XMLToBoolean(const TXMLNodeValue& value);
double XMLToDouble(const TXMLNodeValue& value);
float XMLToSingle(const TXMLNodeValue& value);

std::string XMLFromInt64(int64_t value);
std::string XMLFromUInt32(uint32_t value);
std::string XMLFromBoolean(bool value);
// Shortest of 15, 16 or 17 significant digits that reads back unchanged.
std::string XMLFromDouble(double value);
// 15 significant digits of the value widened to double.
std::string XMLFromSingle(float value);

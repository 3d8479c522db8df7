#pragma once
// The window's fixed dark palette, as COLORREF values (0x00BBGGRR, red in the low byte).
#include <cstdint>

namespace tavrin {

using ColorRef = std::uint32_t;

inline constexpr ColorRef colBackground = 0x161211;  // #111216
inline constexpr ColorRef colCard = 0x1E1918;        // #18191E
inline constexpr ColorRef colBorder = 0x342D2C;      // #2C2D34
inline constexpr ColorRef colText = 0xF5F1F0;        // #F0F1F5
inline constexpr ColorRef colSubtle = 0xA09694;      // #9496A0
inline constexpr ColorRef colMuted = 0x766B69;       // #696B76
inline constexpr ColorRef colAccent = 0xFF8F99;      // #998FFF
inline constexpr ColorRef colBadge = 0x4A292B;       // #2B294A
inline constexpr ColorRef colGood = 0xBFDC5E;        // #5EDCBF
inline constexpr ColorRef colBarTop = 0xFA828F;      // #8F82FA
inline constexpr ColorRef colBarBottom = 0xAD4D57;   // #574DAD
inline constexpr ColorRef colWarn = 0x5AAAFF;        // #FFAA5A

}  // namespace tavrin

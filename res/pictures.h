// The four status pictures in their stored file form (see tools/pictures for their sources).
#pragma once

#include <cstddef>

extern const unsigned char picture_mail[];    // 100, 8 bits per pixel
extern const unsigned char picture_nomail[];  // 101, 8 bits per pixel
extern const unsigned char picture_fault[];   // 102, 4 bits per pixel
extern const unsigned char picture_neutral[]; // 103, 4 bits per pixel
inline constexpr std::size_t picture_8bpp_size = 2678;
inline constexpr std::size_t picture_4bpp_size = 918;

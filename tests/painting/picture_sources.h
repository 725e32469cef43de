// The four stored pictures of res/ and their sources in tools/pictures.
#pragma once

#include <cstddef>
#include <filesystem>

#include "../../tools/pictures/picture_source.h"
#include "nolp.h"
#include "pictures.h"
#include "pm/types.h"

struct StoredPicture {
    ULONG id;
    const unsigned char* bytes;
    std::size_t size;
    int bits;
    const char* source; // file name in tools/pictures
};

inline const StoredPicture kStoredPictures[] = {
    {ID_BMP_MAIL, picture_mail, picture_8bpp_size, 8, "mail.picture"},
    {ID_BMP_NOMAIL, picture_nomail, picture_8bpp_size, 8, "nomail.picture"},
    {ID_BMP_FAULT, picture_fault, picture_4bpp_size, 4, "fault.picture"},
    {ID_BMP_NEUTRAL, picture_neutral, picture_4bpp_size, 4, "neutral.picture"},
};

// Found from this file's own place in the source tree.
inline std::filesystem::path picture_source_folder()
{
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "tools" / "pictures";
}

inline pictures::Picture picture_source(const StoredPicture& stored)
{
    return pictures::read_picture(picture_source_folder() / stored.source);
}

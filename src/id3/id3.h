#pragma once

// The ID3 tag engine: the record and its fields, ID3v1, the ID3v2 header,
// reader and writer, attached pictures, the genre list.

#include "id3/genres.h"
#include "id3/id3v1.h"
#include "id3/id3v2_header.h"
#include "id3/id3v2_reader.h"
#include "id3/id3v2_writer.h"
#include "id3/picture.h"
#include "id3/tag.h"

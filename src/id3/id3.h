#pragma once

// The ID3 tag engine: everything the window, the command line and the tests use.

#include "file.h"
#include "genres.h"
#include "id3v1.h"
#include "id3v2_reader.h"
#include "id3v2_writer.h"
#include "tag.h"
